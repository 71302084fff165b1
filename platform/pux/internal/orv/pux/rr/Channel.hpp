// What a type library's client talks through: the route from one client to the service at its
// URI. The middleware makes one channel per client and hands it to the library's client class.
// In a forked child, a channel made before the fork fails every operation, and closing it does
// nothing: its lock and its calls' deadlines are the parent's threads'.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/uri.hpp"
#include "orv/pux/Held.hpp"
#include "orv/pux/Runtime.hpp"
#include "orv/pux/rr/Call.hpp"
#include "orv/pux/rr/ListenerRegistration.hpp"
#include "orv/pux/rr/RrEntity.hpp"

namespace orv {
namespace pux {

class Pux;

namespace rr {

class Directory;

// What remains of a request once the service has run: handing its outcome to the caller.
using Delivery = std::function<void()>;

class Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(std::shared_ptr<Pux> pux, std::shared_ptr<Directory> directory, network::uri uri,
            std::chrono::milliseconds replyTime, std::chrono::milliseconds latency);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    std::shared_ptr<Pux> getPux() const;
    void close();
    boost::future<void> asyncConnect();
    ListenerRegistration registerConnectionListener(std::function<void(bool)> listener);

    // Sends one request. `invoke` runs on a worker of the server with the service and returns
    // the reply, whose outcome becomes the returned future's; after the reply time without an
    // outcome the future fails with a TimeoutException. `invoke` must own what it uses.
    template <class R>
    boost::future<R> call(const char* operation, std::function<boost::future<R>(RrEntity&)> invoke) {
        auto pending = start<R>(operation, false);
        boost::future<R> reply = pending->future();
        send(pending, std::move(invoke));
        return reply;
    }

    // The same, for a caller that waits for the outcome: returns the value or throws the error.
    template <class R>
    R callAndWait(const char* operation, std::function<boost::future<R>(RrEntity&)> invoke) {
        auto pending = start<R>(operation, true);
        send(pending, std::move(invoke));
        return pending->await();
    }

    // Called on the middleware's notification thread when the service comes or goes.
    void connectionChanged(bool up);
    const std::string& address() const { return uri_.string(); }
    bool inherited() const noexcept { return lineage_.inherited(); }

private:
    template <class R>
    std::shared_ptr<PendingCall<R>> start(const char* operation, bool awaited) {
        return std::make_shared<PendingCall<R>>(std::string("no reply from ") + uri_.string() + " to " + operation +
                                                    " within " + std::to_string(replyTime_.count()) + " ms",
                                                awaited);
    }

    // The request runs the service and returns the delivery of its outcome, which the worker
    // makes once it counts as free for the next request.
    template <class R>
    void send(const std::shared_ptr<PendingCall<R>>& pending, std::function<boost::future<R>(RrEntity&)> invoke) {
        send([pending, invoke = std::move(invoke)](RrEntity& service) -> Delivery {
            try {
                auto answer = std::make_shared<boost::future<R>>(invoke(service));
                return [pending, answer] { PendingCall<R>::forward(std::move(*answer), pending); };
            } catch (...) {
                return [pending, error = std::current_exception()] { pending->fail(error); };
            }
        }, pending);
    }

    // A listener hears only changes: true first, then false and true in turn. Its state is
    // touched on the notification thread only, and it is never called once it ended (its
    // registration ended or the client closed). Its registration keeps the entry, to show what
    // the listener holds for as long as it is registered; ending lets go of the listener.
    class ListenerEntry final : public Held {
    public:
        explicit ListenerEntry(std::function<void(bool)> f) : function_(std::move(f)) {}
        // The listener, or an empty function once it ended.
        std::function<void(bool)> current() const {
            std::lock_guard<std::mutex> lock(mutex_);
            return function_;
        }
        // What the listener held goes on the calling thread, after the lock.
        void end() {
            std::function<void(bool)> ended;
            std::lock_guard<std::mutex> lock(mutex_);
            ended.swap(function_);
        }
        int visitHeld(HeldVisitor visit, void* context) const override {
            if (lineage_.inherited()) return 0;  // its lock may be a gone thread's
            std::lock_guard<std::mutex> lock(mutex_);
            const auto* holding = function_.target<HoldingFunction<void(bool)>>();
            return holding && holding->held() ? visit(*holding->held(), context) : 0;
        }
        int told = -1;  // -1 nothing yet, else the last state it was told

    private:
        runtime::Lineage lineage_;
        mutable std::mutex mutex_;
        std::function<void(bool)> function_;
    };
    using Listener = std::shared_ptr<ListenerEntry>;

    void tell(ListenerEntry& listener, bool up);

    void send(std::function<Delivery(RrEntity&)> run, std::shared_ptr<CallBase> call);
    void requireOpen() const;  // with mutex_ held
    void simulateLatency() const;
    void completeConnects();

    runtime::Lineage lineage_;
    std::shared_ptr<Pux> pux_;
    std::shared_ptr<Directory> directory_;
    network::uri uri_;
    std::chrono::milliseconds replyTime_, latency_;

    mutable std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t nextListener_ = 0;
    std::map<std::uint64_t, Listener> listeners_;
    std::vector<std::shared_ptr<PendingCall<void>>> connecting_;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
