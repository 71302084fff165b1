// A middleware instance. The stand-in runs every instance in this process: endpoints created
// through one instance for the same URI and type exchange samples on the instance's threads.
// An instance belongs to the process that made it: in a forked child, every operation of an
// instance made before the fork fails (the child's factory gives it an instance of its own).
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/uri.hpp"
#include "orv/pux/Properties.hpp"
#include "orv/pux/ps/qos.hpp"

namespace orv {
namespace pux {

class TypeSupport;

namespace ps {
class DataEntityBase;
class Endpoint;
}  // namespace ps
namespace rr {
namespace da {
class DataAccessSync;
}
}  // namespace rr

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

    // Publish/subscribe endpoints of the named type for the URI, owned by the caller; nullptr
    // when the middleware makes none. Besides "loop.history" (samples a subscriber keeps), the
    // stand-in reads two properties an operator uses to try a system out, for these and for
    // clients: "loop.create" set to "none" makes a creation make nothing, "loop.fail" makes it
    // fail with that text.
    virtual std::unique_ptr<ps::Endpoint> createPublisher(const std::string& libraryName, const std::string& typeName,
                                                          const network::uri& uri, const ps::qos::QoSList& qos,
                                                          const Properties& properties);
    virtual std::unique_ptr<ps::Endpoint> createSubscriber(const std::string& libraryName,
                                                           const std::string& typeName, const network::uri& uri,
                                                           const ps::qos::QoSList& qos,
                                                           const Properties& properties);
    virtual std::unique_ptr<ps::Endpoint> createMrvSubscriber(const std::string& libraryName,
                                                              const std::string& typeName, const network::uri& uri,
                                                              const ps::qos::QoSList& qos,
                                                              const Properties& properties);
    // A data-access client of the store at the URI (one store per URI).
    virtual std::shared_ptr<rr::da::DataAccessSync> createDataAccess(const network::uri& uri);
    // Request/reply. A new client of the named interface for the service at `uri`, owned by the
    // caller; nullptr when no type library offers a client of that interface, or when
    // "loop.create" says "none" ("loop.fail" fails it, as for the endpoints). The property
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
    // Throws in a forked child for an instance made before the fork.
    void requireOwn() const;
    // Applies "loop.fail" (throws its text) and "loop.create" (false when it says "none").
    static bool makes(const Properties& properties);
    // Records the creation and applies "loop.create" and "loop.fail"; the type's support, or
    // nullptr when nothing is to be made.
    const TypeSupport* prepare(const char* kind, const std::string& libraryName, const std::string& typeName,
                                     const network::uri& uri, const Properties& properties);

private:
    unsigned generation_;  // the middleware's process generation when the instance was made
    std::string name_;
    mutable std::mutex mutex_;
    Properties defaults_;
    std::vector<Creation> creations_;
};

}  // namespace pux
}  // namespace orv
