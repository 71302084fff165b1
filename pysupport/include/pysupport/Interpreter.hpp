// The one way that native code takes the interpreter lock, lets go of it, calls into Python and
// drops Python references, on any thread, safely while the interpreter finishes.
//
// Once the interpreter has begun to finalize, CPython ends every other thread that asks for its
// lock: the request never returns, and the thread's stack is unwound by force
// (abi::__forced_unwind). Unwinding through a frame that holds a Python reference drops it
// without the lock, and unwinding through a destructor that may not throw terminates the
// process: either way the program aborts at exit. So a thread that the interpreter ends stops
// where it asked, holding nothing, and stays parked until the process exits; what its stack
// holds is left as it is.
//
// The rule for code that runs Python (calls it, or drops a reference whose release may run it:
// Python code may let go of the lock and ask for it again at any time): do it inside
// unlessEnded(), holding only raw references inside the wrapped code. Objects that hold
// references (pybind11::object) may live in the frames around it: a parked thread never unwinds
// them.
#pragma once
#include <cxxabi.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>

#include <pybind11/pybind11.h>

namespace pysupport {

// True while a thread may still take the interpreter lock.
inline bool pythonRuns() { return Py_IsInitialized() && !_Py_IsFinalizing(); }

[[noreturn]] inline void stayParked() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Runs `f`; if the interpreter ends the thread inside it, the thread stays parked here instead.
// (The unwind that ends a thread carries no C++ object: its handler binds a reference to none,
// which the undefined-behaviour checks would report.)
template <class F>
__attribute__((no_sanitize("undefined"))) decltype(auto) unlessEnded(F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (abi::__forced_unwind&) {
        stayParked();
    }
}

// The interpreter lock on any thread (a thread new to Python gets a Python thread state). Not
// taken when Python no longer runs: test it before touching anything of Python's.
class InterpreterLock {
public:
    struct Later {};
    InterpreterLock() { take(); }
    explicit InterpreterLock(Later) {}
    ~InterpreterLock() {
        if (held_) PyGILState_Release(state_);
    }
    InterpreterLock(const InterpreterLock&) = delete;
    InterpreterLock& operator=(const InterpreterLock&) = delete;

    void take() {
        if (held_ || !pythonRuns()) return;
        state_ = unlessEnded([] { return PyGILState_Ensure(); });
        held_ = true;
    }
    explicit operator bool() const { return held_; }

private:
    PyGILState_STATE state_{};
    bool held_ = false;
};

// The interpreter lock let go for a native call that may wait; entered and left with it held.
// Whatever runs meanwhile may touch nothing that another Python thread can reach: what it reads
// is copied before, what it makes is handed over after.
class InterpreterUnlocked {
public:
    InterpreterUnlocked() : state_(PyEval_SaveThread()) {}
    ~InterpreterUnlocked() {
        unlessEnded([this] { PyEval_RestoreThread(state_); });
    }
    InterpreterUnlocked(const InterpreterUnlocked&) = delete;
    InterpreterUnlocked& operator=(const InterpreterUnlocked&) = delete;

private:
    PyThreadState* state_;
};

// Runs `f` with the interpreter lock let go; entered and left with it held.
template <class F>
decltype(auto) withoutLock(F&& f) {
    InterpreterUnlocked unlocked;
    return std::forward<F>(f)();
}

// Drops one reference, from any thread: with the lock, which also covers the Python code that
// the object's release may run; once Python no longer runs, the reference is left.
inline void dropReference(PyObject* object) {
    if (!object) return;
    InterpreterLock lock;
    if (lock) unlessEnded([object] { Py_DECREF(object); });
}

// Drops what `object` holds, with the lock held, where the release may run Python code.
inline void dropNow(pybind11::object& object) {
    PyObject* raw = object.release().ptr();
    if (raw) unlessEnded([raw] { Py_DECREF(raw); });
}

// The Python objects of an error, kept by every copy of the error that carries them: the last
// copy drops them the careful way (releasing a traceback releases the frames' locals, which may
// run any Python code).
class KeptError {
protected:
    explicit KeptError(const pybind11::error_already_set& error) {
        auto kept = std::make_shared<Objects>();
        kept->type = error.type().inc_ref().ptr();
        kept->value = error.value().inc_ref().ptr();
        kept->trace = error.trace().inc_ref().ptr();
        kept_ = std::move(kept);
    }

private:
    struct Objects {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        ~Objects() {
            dropReference(trace);
            dropReference(value);
            dropReference(type);
        }
    };
    std::shared_ptr<Objects> kept_;
};

// A Python error carried through native code (a future, a middleware thread) whose last copy may
// go on any thread. It is pybind11's error object, caught and restored like it; only its end
// differs: pybind11's own takes the lock without the care above.
class __attribute__((visibility("hidden"))) CarriedPythonError : private InterpreterLock,
                                                                   private KeptError,
                                                                   public pybind11::error_already_set {
public:
    // Made with the lock held.
    explicit CarriedPythonError(const pybind11::error_already_set& error)
        : InterpreterLock(Later{}), KeptError(error), error_already_set(error) {}
    CarriedPythonError(const CarriedPythonError& other)
        : InterpreterLock(Later{}), KeptError(static_cast<const KeptError&>(other)), error_already_set(other) {}
    // The bases let go of the error after this body, pybind11's base first (its release is
    // never the last, the kept objects are), with the lock taken here (released last, by the
    // first base). Once Python no longer runs, everything is left as it is.
    ~CarriedPythonError() override {
        if (!pythonRuns())
            new error_already_set(*this);
        else if (!PyGILState_Check())
            take();
    }
};

// Calls `target`, or its attribute `name` when one is given, with the positional `arguments`
// (borrowed references); entered with the lock held. Returns the result (release it with
// dropNow where it may run Python code), or throws the Python error as pybind11's error
// object, which may be carried and let go on any thread.
inline pybind11::object callPython(pybind11::handle target, const char* name, PyObject* const* arguments,
                                   std::size_t count) {
    PyObject* result = unlessEnded([&]() -> PyObject* {
        if (!name) return PyObject_Vectorcall(target.ptr(), arguments, count, nullptr);
        PyObject* callable = PyObject_GetAttrString(target.ptr(), name);
        if (!callable) return nullptr;
        PyObject* called = PyObject_Vectorcall(callable, arguments, count, nullptr);
        Py_DECREF(callable);
        return called;
    });
    if (!result) throw CarriedPythonError(pybind11::error_already_set());
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// Calls `callable` with `arguments`, whose references (the callable's too) the call takes over,
// and drops them and the result before it returns; entered with the lock held. The call's own
// reference to the callable keeps it whole while it runs, whoever else lets go of it meanwhile
// (the garbage collector included). Throws the Python error like callPython.
template <std::size_t N>
void callAndDrop(PyObject* callable, PyObject* (&arguments)[N]) {
    bool failed = unlessEnded([&] {
        PyObject* result = PyObject_Vectorcall(callable, arguments, N, nullptr);
        // The error, if any, waits while the references go: their release may run Python code,
        // which must not find an error pending.
        PyObject* error = PyErr_GetRaisedException();
        Py_XDECREF(result);
        for (PyObject* argument : arguments) Py_DECREF(argument);
        Py_DECREF(callable);
        PyErr_SetRaisedException(error);
        return result == nullptr;
    });
    if (failed) throw CarriedPythonError(pybind11::error_already_set());
}

}  // namespace pysupport
