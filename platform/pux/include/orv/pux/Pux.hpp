// A middleware instance. The stand-in runs every instance in this process: endpoints created
// through one instance for the same URI and type exchange samples on the instance's threads.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/uri.hpp"
#include "orv/pux/Properties.hpp"

namespace orv {
namespace pux {

namespace ps {
class DataEntityBase;
}

namespace rr {
class ClientRrEntity;
class Directory;
class Server;
namespace qos {
class QoS;
}
}  // namespace rr

class Pux : public std::enable_shared_from_this<Pux> {
public:
    explicit Pux(std::string name);
    virtual ~Pux();
    Pux(const Pux&) = delete;
    Pux& operator=(const Pux&) = delete;

    const std::string& name() const { return name_; }

    virtual Properties getDefaultProperties();
    void setDefaultProperty(const std::string& key, const std::string& value);

    // A new default instance of the named type, owned by the caller; nullptr for an unknown type.
    virtual ps::DataEntityBase* createDataEntity(const std::string& libraryName, const std::string& typeName);

    // Request/reply. A new client of the named interface for the service at `uri`, owned by the
    // caller; nullptr when no type library offers a client of that interface. The property
    // "loop.latency" (milliseconds) delays each of the client's operations, as a slow network would.
    virtual std::unique_ptr<rr::ClientRrEntity> createClient(const std::string& libraryName, const std::string& typeName,
                                                             const network::uri& uri,
                                                             const std::vector<std::shared_ptr<rr::qos::QoS>>& qos,
                                                             const Properties& properties);
    // A server for `uri`: it serves the services registered on it until it is closed. Its
    // "loop.latency" is that of this instance's default properties when it is made.
    virtual std::shared_ptr<rr::Server> createServer(const network::uri& uri);
    // Where this instance's servers and clients find each other.
    std::shared_ptr<rr::Directory> rrDirectory();

private:
    std::once_flag rrDirectoryOnce_;
    std::shared_ptr<rr::Directory> rrDirectory_;

public:

    // Every creation made through this instance, newest last (at most the last 64): what a
    // middleware operator would read in its log, and what tests read to see what was asked.
    struct Creation {
        std::string kind, libraryName, typeName, uri;
        Properties properties;
    };
    std::vector<Creation> creations() const;

protected:
    void record(Creation creation);

private:
    std::string name_;
    mutable std::mutex mutex_;
    Properties defaults_;
    std::vector<Creation> creations_;
};

}  // namespace pux
}  // namespace orv
