// The middleware's threads. Every thread of the stand-in is started here, detached; shutdown()
// asks them all to stop and waits for them (bounded), so that no middleware thread is still
// running when the host process tears down.
#pragma once
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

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
// the thread to its interpreter once for the thread's life instead of at every call into it. The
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

// ---- Forked children
//
// A forked child has only the thread that forked. Every other thread of the parent is gone, and
// what it held stays so: a mutex it had locked never opens again, and a condition variable it
// was waiting on can block the child in a notify, or even in its destructor (which waits for
// waiters that will never come back). So a child never touches the middleware state it
// inherited. The middleware counts process generations; each object remembers the generation it
// was made in, and one made before the fork refuses to work in the child, where it would wait
// for threads that do not exist. The child makes its own middleware instance, with its own
// threads; its record of threads starts afresh (none counted, a new lock).

namespace detail {
// Changed only in a forked child, before the child has any other thread.
extern std::atomic<unsigned> generation;
[[noreturn]] void throwInherited(const char* what);
}  // namespace detail

inline unsigned generation() noexcept { return detail::generation.load(std::memory_order_relaxed); }

// True on a middleware thread in a forked child: the thread that forked, carried over in the
// middle of a call into user code (a handler, a listener, a service). Every loop of the
// middleware asks after each such call, before it touches anything again: everything around it
// is the parent's, locks included that the parent's threads may have held at the fork. So the
// loop ends there, leaving what it holds as it is, and the thread ends as a host thread that
// forked would end: a child with no other thread exits, with status 0. False on any other thread.
bool carriedAcrossFork() noexcept;

// The generation an object was made in, kept by its copies (a copy of an inherited object still
// refers to the parent's state).
class Lineage {
public:
    // True in a forked child for an object made before the fork.
    bool inherited() const noexcept { return made_ != generation(); }
    // For an inherited object, throws PuxError: "<what> was made before this process was
    // forked; a forked child makes its own".
    void requireOwn(const char* what) const {
        if (inherited()) detail::throwInherited(what);
    }

private:
    unsigned made_ = generation();
};

// The fork handlers lock `mutex` before a fork and unlock it after, in the parent and in the
// child, so that no child inherits it locked by a thread it does not have. For process-wide
// state only, whose mutex is held briefly and never while waiting for anything else (another
// lock, the interpreter's lock): a fork waits for it.
void holdAcrossFork(std::mutex& mutex);

// Keeps an inherited object for the rest of the process instead of destroying it: a thread that
// is gone may have been waiting on a condition variable in it, or changing it.
template <class T>
void abandon(T held) {
    new T(std::move(held));
}

}  // namespace runtime
}  // namespace pux
}  // namespace orv
