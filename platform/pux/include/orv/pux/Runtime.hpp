// The middleware's threads. Every thread of the stand-in is started here, detached; shutdown()
// asks them all to stop and waits for them (bounded), so that no middleware thread is still
// running when the host process tears down.
#pragma once
#include <chrono>
#include <exception>
#include <functional>

namespace orv {
namespace pux {
namespace runtime {

// True once shutdown has begun. Thread bodies poll it while they wait.
bool stopping();

// Starts a detached middleware thread running `body`. After shutdown nothing is started.
// Returns false when the thread was not started.
bool spawn(std::function<void()> body);

// Sets stopping() and waits until every spawned thread has returned, at most `limit`.
// Returns true when all have.
bool shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// The wait that a thread body uses between checks of stopping().
constexpr std::chrono::milliseconds pollInterval{20};

// The host language may run every middleware thread's body inside a frame of its own, to attach
// the thread to its runtime once for the thread's life instead of at every call into it. The
// frame must call the body exactly once. Threads started before the frame is set run without.
using ThreadFrame = std::function<void(const std::function<void()>& body)>;
void setThreadFrame(ThreadFrame frame);

// Where an exception thrown by user code on a middleware thread (a handler, a listener, a
// service) goes: the middleware catches it, reports it here and carries on. The host language
// installs a reporter; without one the exception is written to standard error.
using ErrorReporter = std::function<void(std::exception_ptr, const char* where)>;
void setErrorReporter(ErrorReporter reporter);
void reportError(std::exception_ptr error, const char* where) noexcept;

// A host language whose code may only run under a lock of its own (an interpreter lock) installs
// a gate: the middleware enters it once around each batch of calls into user code, instead of
// the user code taking that lock once per call. enter() returns false when user code can no
// longer run (the host is shutting down); the batch is then dropped.
struct CallbackGate {
    bool (*enter)(void** token) = nullptr;
    void (*leave)(void* token) = nullptr;
};
void setCallbackGate(CallbackGate gate);

// Holds the gate for one batch of calls into user code.
class GateScope {
public:
    GateScope();
    ~GateScope();
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;
    bool open() const { return open_; }

private:
    CallbackGate gate_;
    void* token_ = nullptr;
    bool open_ = true;
};

}  // namespace runtime
}  // namespace pux
}  // namespace orv
