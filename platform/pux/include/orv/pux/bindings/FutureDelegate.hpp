// The Python side's holder of one middleware future. The middleware's Python module registers
// the Python classes; every extension that hands futures to Python compiles the same class.
#pragma once
#include <chrono>
#include <cstdint>
#include <utility>

#include <boost/thread/future.hpp>
#include <pybind11/pybind11.h>

#include "orv/pux/bindings/Interpreter.hpp"

namespace orv {
namespace pux {
namespace bindings {

class FutureBaseDelegate {
public:
    virtual bool valid() = 0;
    virtual void wait() const = 0;
    virtual boost::future_status wait_for(const std::chrono::milliseconds& timeout) = 0;
    virtual ~FutureBaseDelegate() = default;
};

// Every operation releases the interpreter lock while it reads or waits, and must be entered
// with the lock held. An error stored in the future is raised by none of them.
template <class R, class S>
class FutureDelegate : public virtual FutureBaseDelegate {
public:
    explicit FutureDelegate(boost::future<R>&& f) : future(std::move(f)) {}
    FutureDelegate(FutureDelegate&& other) noexcept : future(std::move(other.future)) {}
    FutureDelegate& operator=(FutureDelegate&& other) noexcept {
        future = std::move(other.future);
        return *this;
    }

    bool valid() override {
        InterpreterUnlocked release;
        return future.valid();
    }

    // Throws boost::future_uninitialized without a shared state.
    void wait() const override {
        InterpreterUnlocked release;
        future.wait();
    }

    // A timeout whose deadline lies beyond the steady clock's range waits without limit.
    boost::future_status wait_for(const std::chrono::milliseconds& timeout) override {
        InterpreterUnlocked release;
        using Clock = boost::chrono::steady_clock;
        Clock::time_point now = Clock::now();
        __int128 deadline = static_cast<__int128>(now.time_since_epoch().count()) +
                            static_cast<__int128>(timeout.count()) * 1000000;
        if (deadline > INT64_MAX) {
            boost::future_status status = future.wait_for(boost::chrono::milliseconds(0));
            if (status != boost::future_status::timeout) return status;
            future.wait();
            return boost::future_status::ready;
        }
        if (deadline < 0) deadline = 0;
        return future.wait_until(Clock::time_point(Clock::duration(static_cast<int64_t>(deadline))));
    }

    boost::future<R> future;
};

}  // namespace bindings
}  // namespace pux
}  // namespace orv
