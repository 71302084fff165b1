// The Python side's holder of one middleware future. The middleware's Python module registers
// the Python classes; every extension that hands futures to Python compiles the same class.
#pragma once
#include <chrono>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/thread/future.hpp>
#include <pybind11/pybind11.h>

#include "orv/pux/bindings/FutureBaseDelegate.hpp"
#include "pysupport/Interpreter.hpp"

namespace orv {
namespace pux {
namespace bindings {

// Every operation releases the interpreter lock while it reads or waits, and must be entered
// with the lock held. An error stored in the future is raised by none of them but get().
//
// Python threads may share one future: one waits while another takes the result. So nothing
// that runs without the lock uses the delegate itself: each operation works on its own handle of
// the future's state, taken with the lock held, and the result is marked taken (with the lock
// held) before it is waited for.
//
// In a forked child, a future made before the fork never completes (what would complete it ran
// on the parent's threads), and its state's lock may be held by one of them: every operation
// fails instead.
template <class R, class S>
class FutureDelegate : public virtual FutureBaseDelegate {
public:
    explicit FutureDelegate(boost::future<R>&& f) : state_(f.share()) {}
    FutureDelegate(FutureDelegate&& other) noexcept
        : generation_(other.generation_), state_(std::move(other.state_)), taken_(other.taken_) {}
    FutureDelegate& operator=(FutureDelegate&& other) noexcept {
        generation_ = other.generation_;
        state_ = std::move(other.state_);
        taken_ = other.taken_;
        return *this;
    }

    // False once the result is taken.
    bool valid() override {
        requireOwn();
        boost::shared_future<R> state = state_;
        bool taken = taken_;
        return pysupport::withoutLock([&] { return !taken && state.valid(); });
    }

    // Throws boost::future_uninitialized without a shared state.
    void wait() const override {
        requireOwn();
        boost::shared_future<R> state = state_;
        pysupport::withoutLock([&] { state.wait(); });
    }

    // A timeout whose deadline lies beyond the steady clock's range waits without limit.
    boost::future_status wait_for(const std::chrono::milliseconds& timeout) override {
        requireOwn();
        boost::shared_future<R> state = state_;
        return pysupport::withoutLock([&] {
            using Clock = boost::chrono::steady_clock;
            Clock::time_point now = Clock::now();
            __int128 deadline = static_cast<__int128>(now.time_since_epoch().count()) +
                                static_cast<__int128>(timeout.count()) * 1000000;
            if (deadline > INT64_MAX) {
                boost::future_status status = state.wait_for(boost::chrono::milliseconds(0));
                if (status != boost::future_status::timeout) return status;
                state.wait();
                return boost::future_status::ready;
            }
            if (deadline < 0) deadline = 0;
            return state.wait_until(Clock::time_point(Clock::duration(static_cast<int64_t>(deadline))));
        });
    }

    // Takes the result: waits for it, then returns the value or throws the stored error. There
    // is one result to take (boost::future_uninitialized for a second take); the waits still
    // work after it.
    R get() {
        requireOwn();
        if (taken_ || !state_.valid()) boost::throw_exception(boost::future_uninitialized());
        taken_ = true;
        boost::shared_future<R> state = state_;
        return pysupport::withoutLock([&]() -> R {
            if constexpr (std::is_void_v<R>)
                state.get();
            else
                return state.get();
        });
    }

private:
    void requireOwn() const { FutureBaseDelegate::requireOwn(generation_); }

    unsigned generation_ = generation();
    boost::shared_future<R> state_;
    bool taken_ = false;
};

}  // namespace bindings
}  // namespace pux
}  // namespace orv
