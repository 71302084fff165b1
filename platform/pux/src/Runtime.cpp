#include "orv/pux/Runtime.hpp"

#include <atomic>
#include <cxxabi.h>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "orv/pux/PuxException.hpp"

namespace orv {
namespace pux {
namespace runtime {

namespace detail {

std::atomic<unsigned> generation{0};

void throwInherited(const char* what) {
    throw PuxError(std::string(what) + " was made before this process was forked; a forked child makes its own");
}

}  // namespace detail

namespace {

// The generation a middleware thread was started in; a thread of the host's has none.
constexpr unsigned notMiddleware = ~0u;
thread_local unsigned startedIn = notMiddleware;

struct State {
    std::mutex mutex;
    std::condition_variable idle;
    std::size_t running = 0;
    std::atomic<bool> stopping{false};
    ErrorReporter reporter;
    CallbackGate gate;
    ThreadFrame frame;
    std::vector<std::mutex*> heldAcrossFork;  // locked in this order before a fork
};

void beforeFork();
void afterForkInParent();
void afterForkInChild();

// Never destroyed: detached threads may still read it while the process exits. A forked child
// replaces it and leaves the parent's as it is.
std::atomic<State*>& current() {
    static std::atomic<State*> s{[] {
        pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
        return new State;
    }()};
    return s;
}

State& state() { return *current().load(std::memory_order_acquire); }

// The fork handlers are in place from the moment the library is loaded.
[[maybe_unused]] const bool forkHandlersInstalled = (current(), true);

void beforeFork() {
    State& s = state();
    s.mutex.lock();
    for (std::mutex* held : s.heldAcrossFork) held->lock();
}

void afterForkInParent() {
    State& s = state();
    for (auto it = s.heldAcrossFork.rbegin(); it != s.heldAcrossFork.rend(); ++it) (*it)->unlock();
    s.mutex.unlock();
}

// The child has one thread, this one. Its record of threads starts with nothing running and a
// new lock and condition variable: the parent's count and waiters are the parent's threads'. The
// locks this thread took before the fork are let go. A middleware thread that forked (inside a
// handler) ends without counting itself out of the parent's record: see carriedAcrossFork().
void afterForkInChild() {
    detail::generation.store(detail::generation.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    State& inherited = state();
    for (std::mutex* held : inherited.heldAcrossFork) held->unlock();
    inherited.mutex.unlock();
    auto* fresh = new State;
    fresh->reporter = inherited.reporter;
    fresh->gate = inherited.gate;
    fresh->frame = inherited.frame;
    fresh->heldAcrossFork = inherited.heldAcrossFork;
    current().store(fresh, std::memory_order_release);
}

}  // namespace

void holdAcrossFork(std::mutex& mutex) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.heldAcrossFork.push_back(&mutex);
}

bool stopping() { return state().stopping.load(std::memory_order_acquire); }

bool carriedAcrossFork() noexcept { return startedIn != notMiddleware && startedIn != generation(); }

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
        startedIn = generation();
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
        if (carriedAcrossFork()) {
            // In a forked child: what the body holds, and the record it counts in, are the parent's.
            abandon(std::move(body));
            return;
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
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        reporter = s.reporter;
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
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.gate = gate;
}

GateScope::GateScope() {
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        gate_ = s.gate;
    }
    if (gate_.enter) open_ = gate_.enter(&token_);
}

GateScope::~GateScope() {
    if (gate_.enter && open_) gate_.leave(token_);
}

}  // namespace runtime
}  // namespace pux
}  // namespace orv
