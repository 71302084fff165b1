// The entity face of every request/reply client, whatever its interface.
#pragma once
#include <functional>
#include <memory>

#include <boost/thread/future.hpp>

#include "orv/pux/rr/ListenerRegistration.hpp"

namespace orv {
namespace pux {

class Pux;

namespace rr {

class ClientRrEntity {
public:
    virtual ~ClientRrEntity() = default;
    // The middleware instance that made this client.
    virtual std::shared_ptr<Pux> getPux() const = 0;
    // Stops the client: later requests, connects and listener registrations fail.
    virtual void close() = 0;
    // Completes when the service is reachable; fails after the client's reply time.
    virtual boost::future<void> asyncConnect() = 0;
    // The listener is called on middleware threads with true when the service becomes
    // reachable and false when it goes away.
    virtual ListenerRegistration registerConnectionListener(std::function<void(bool)> listener) = 0;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
