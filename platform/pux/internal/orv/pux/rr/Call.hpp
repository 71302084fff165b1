// One request on its way to a service and back: the reply slot that the client's future reads.
#pragma once
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/exception_ptr.hpp>
#include <boost/thread/future.hpp>

#include "orv/pux/PuxException.hpp"

namespace orv {
namespace pux {
namespace rr {

// A caught exception as a boost future carries it: whole. Boost's own current_exception keeps
// an exception of a standard type only as that standard type, which would turn an interface
// exception into a plain runtime error on its way back to the client.
inline boost::exception_ptr carry(std::exception_ptr error) {
    return boost::copy_exception(boost::exception_detail::std_exception_ptr_wrapper(std::move(error)));
}

// What every call has, whatever its reply type: one completion, and a deadline after which it
// fails with a TimeoutException naming what did not come.
class CallBase {
public:
    explicit CallBase(std::string what) : what_(std::move(what)) {}
    virtual ~CallBase() = default;
    CallBase(const CallBase&) = delete;
    CallBase& operator=(const CallBase&) = delete;

    bool done() const noexcept { return done_.load(std::memory_order_acquire); }
    virtual void fail(std::exception_ptr error) = 0;
    void expire() { fail(std::make_exception_ptr(TimeoutException(what_))); }

protected:
    // True for the first completion only; it takes the call out of every place that keeps it.
    bool finish() {
        if (done_.exchange(true, std::memory_order_seq_cst)) return false;
        deadline_.withdraw();
        waiting_.withdraw();
        return true;
    }

private:
    friend class Deadlines;
    friend class Directory;

    // A place that keeps the call until it ends (the deadline keeper; the requests that wait for
    // their service), and how to take the call out of it, set once by that place.
    struct Keeper {
        std::atomic<bool> set{false};        // set once withdraw_ is, which then never changes
        std::function<void()> withdraw_;     // written by the place before set, read after it
        void withdraw() {
            if (set.load(std::memory_order_seq_cst)) withdraw_();
        }
    };

    // Called by the place, under its own lock, once it keeps the call. A call may complete
    // meanwhile (a connect completes as soon as the service is up): of the completion and this,
    // the later one sees the other's flag, and the call is taken out (both may, which is
    // harmless). False when the call has completed: the place takes it out itself, as its lock
    // is held. Sequentially consistent, so that the two cannot both miss each other.
    bool keptBy(Keeper& keeper, std::function<void()> withdraw) {
        keeper.withdraw_ = std::move(withdraw);
        keeper.set.store(true, std::memory_order_seq_cst);
        return !done_.load(std::memory_order_seq_cst);
    }

    std::string what_;
    std::atomic<bool> done_{false};
    Keeper deadline_, waiting_;
};

// The outcome of one call goes to a boost future, or, for a caller that waits for it, straight
// to that caller: waking it takes no more than one signal.
template <class R>
class PendingCall final : public CallBase {
public:
    PendingCall(std::string what, bool awaited) : CallBase(std::move(what)), awaited_(awaited) {}

    boost::future<R> future() { return promise_.get_future(); }

    // For an awaited call: blocks until the outcome is there, returns the value or throws the error.
    R await() {
        std::unique_lock<std::mutex> lock(mutex_);
        settled_.wait(lock, [this] { return value_.has_value() || error_; });
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) return std::move(*value_);
    }

    template <class... V>
    void complete(V&&... value) {
        if (!finish()) return;
        if (!awaited_) return promise_.set_value(std::forward<V>(value)...);
        settle([&] { value_.emplace(std::forward<V>(value)...); });
    }
    void fail(std::exception_ptr error) override {
        if (!finish()) return;
        if (!awaited_) return promise_.set_exception(carry(std::move(error)));
        settle([&] { error_ = std::move(error); });
    }

    // Completes the call from a service's reply: at once when the reply is ready, otherwise on
    // the thread that completes the reply, when it does.
    static void forward(boost::future<R> reply, std::shared_ptr<PendingCall> call) {
        if (!reply.valid()) return call->fail(std::make_exception_ptr(PuxError("the service returned no reply")));
        if (reply.is_ready()) return take(reply, *call);
        reply.then(boost::launch::sync, [call](boost::future<R> ready) { take(ready, *call); });
    }

private:
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;

    static void take(boost::future<R>& reply, PendingCall& call) {
        try {
            if constexpr (std::is_void_v<R>) {
                reply.get();
                call.complete();
            } else {
                call.complete(reply.get());
            }
        } catch (...) {
            call.fail(std::current_exception());
        }
    }

    // Whoever completes the call holds a share of it, so the call outlives the signal.
    template <class Store>
    void settle(Store store) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            store();
        }
        settled_.notify_one();  // after the lock: the woken caller need not wait for it
    }

    const bool awaited_;
    boost::promise<R> promise_;
    std::mutex mutex_;
    std::condition_variable settled_;
    std::optional<Value> value_;
    std::exception_ptr error_;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
