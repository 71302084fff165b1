// A request/reply server: serves the services registered on it, on its own worker threads.
#pragma once
#include <memory>
#include <string>

#include "network/uri.hpp"
#include "orv/pux/Held.hpp"
#include "orv/pux/rr/RrEntity.hpp"

namespace orv {
namespace pux {
namespace rr {

class Server {
public:
    virtual ~Server() = default;
    // Serves `entity` as the service `name`: clients reach it at the server's URI followed by
    // "/" and the name. The server keeps its own reference until it is closed.
    virtual void registerService(const std::string& name, std::shared_ptr<RrEntity> entity,
                                 const std::string& libraryName, const std::string& typeName) = 0;
    // Stops serving: every service is withdrawn and requests not yet started fail.
    virtual void close() = 0;
    virtual const network::uri& uri() const = 0;
    // Visits what the services served hold (see Held.hpp).
    virtual int visitHeld(HeldVisitor visit, void* context) const = 0;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
