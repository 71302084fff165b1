// What the Python face of any request/reply client implements: the middleware's Python module
// registers its class, and each interface's bindings derive their client delegates from it.
#pragma once
#include <functional>
#include <memory>

#include "orv/pux/Pux.hpp"
#include "orv/pux/bindings/FutureDelegate.hpp"
#include "orv/pux/rr/ListenerRegistration.hpp"

namespace orv {
namespace pux {
namespace bindings {
namespace rr {

class ClientRrEntityBaseDelegate {
public:
    virtual void close() = 0;
    virtual FutureDelegate<void, void> asyncConnect() = 0;
    virtual pux::rr::ListenerRegistration registerConnectionListener(const std::function<void(bool)>& listener) = 0;
    virtual std::shared_ptr<Pux> getPux() const = 0;
    virtual ~ClientRrEntityBaseDelegate() = default;
};

}  // namespace rr
}  // namespace bindings
}  // namespace pux
}  // namespace orv
