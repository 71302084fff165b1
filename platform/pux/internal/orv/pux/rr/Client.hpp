// How a type library offers clients of its interfaces: a ClientSupport per client interface,
// registered when the library is loaded, and the entity operations every client shares.
#pragma once
#include <memory>
#include <string>

#include "orv/pux/rr/Channel.hpp"
#include "orv/pux/rr/ClientRrEntity.hpp"

namespace orv {
namespace pux {
namespace rr {

class ClientSupport {
public:
    virtual ~ClientSupport() = default;
    virtual const char* libraryName() const = 0;
    virtual const char* typeName() const = 0;
    // A new client talking through `channel`, owned by the caller.
    virtual ClientRrEntity* createClient(std::shared_ptr<Channel> channel) const = 0;
};

void registerClientSupport(const ClientSupport& support);
// nullptr when no library offers a client of that type.
const ClientSupport* findClientSupport(const std::string& libraryName, const std::string& typeName);

template <class Client>
class TypedClientSupport : public ClientSupport {
public:
    TypedClientSupport(const char* libraryName, const char* typeName) : library_(libraryName), type_(typeName) {
        registerClientSupport(*this);
    }
    const char* libraryName() const override { return library_; }
    const char* typeName() const override { return type_; }
    ClientRrEntity* createClient(std::shared_ptr<Channel> channel) const override {
        return new Client(std::move(channel));
    }

private:
    const char* library_;
    const char* type_;
};

// The entity operations of a client of interface `Interface`, on its channel. A library's
// client class derives from this and adds the interface's operations, sent through channel().
template <class Interface>
class ClientEntity : public Interface {
public:
    explicit ClientEntity(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    // A forked child leaves a channel made before the fork as it is: a thread that is gone may
    // have been changing it.
    ~ClientEntity() override {
        if (channel_->inherited())
            runtime::abandon(std::move(channel_));
        else
            channel_->close();
    }

    std::shared_ptr<Pux> getPux() const override { return channel_->getPux(); }
    void close() override { channel_->close(); }
    boost::future<void> asyncConnect() override { return channel_->asyncConnect(); }
    ListenerRegistration registerConnectionListener(std::function<void(bool)> listener) override {
        return channel_->registerConnectionListener(std::move(listener));
    }

protected:
    Channel& channel() const { return *channel_; }

private:
    std::shared_ptr<Channel> channel_;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
