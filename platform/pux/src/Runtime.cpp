#include "orv/pux/Runtime.hpp"

#include <atomic>
#include <cxxabi.h>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace orv {
namespace pux {
namespace runtime {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::atomic<bool> stopping{false};
    ErrorReporter reporter;
    CallbackGate gate;
    ThreadFrame frame;
};

// Never destroyed: detached threads may still read it while the process exits.
State& state() {
    static State* s = new State;
    return *s;
}

}  // namespace

bool stopping() { return state().stopping.load(std::memory_order_acquire); }

bool spawn(std::function<void()> body) {
    State& s = state();
    ThreadFrame frame;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.stopping) return false;
        ++s.running;
        frame = s.frame;
    }
    std::thread([&s, body = std::move(body), frame = std::move(frame)]() mutable {
        try {
            if (frame)
                frame(body);
            else
                body();
        } catch (abi::__forced_unwind&) {
            throw;  // the thread is being ended: let it unwind
        } catch (...) {
            reportError(std::current_exception(), "middleware thread");
        }
        body = nullptr;  // release what the body holds before the thread counts as done
        std::lock_guard<std::mutex> lock(s.mutex);
        if (--s.running == 0) s.idle.notify_all();
    }).detach();
    return true;
}

bool shutdown(std::chrono::milliseconds limit) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stopping = true;
    return s.idle.wait_for(lock, limit, [&] { return s.running == 0; });
}

void setThreadFrame(ThreadFrame frame) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.frame = std::move(frame);
}

void setErrorReporter(ErrorReporter reporter) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reporter = std::move(reporter);
}

void reportError(std::exception_ptr error, const char* where) noexcept {
    ErrorReporter reporter;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        reporter = state().reporter;
    }
    try {
        if (reporter) return reporter(error, where);
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pux: exception in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "pux: unknown exception in %s\n", where);
    }
}

void setCallbackGate(CallbackGate gate) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().gate = gate;
}

GateScope::GateScope() {
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        gate_ = state().gate;
    }
    if (gate_.enter) open_ = gate_.enter(&token_);
}

GateScope::~GateScope() {
    if (gate_.enter && open_) gate_.leave(token_);
}

}  // namespace runtime
}  // namespace pux
}  // namespace orv
