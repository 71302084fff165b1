// The interpreter lock released while the middleware's Python side waits (futures, results).
// When the interpreter is finalizing, taking the lock back ends a thread by unwinding its stack;
// this guard lets that unwind pass instead of meeting a destructor that may not throw, and a
// thread that finds finalization begun since it let go of the lock stays parked instead.
#pragma once
#include <chrono>
#include <thread>

#include <Python.h>

namespace orv {
namespace pux {
namespace bindings {

class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() : finalizingAtEntry_(_Py_IsFinalizing() != 0), state_(PyEval_SaveThread()) {}
    ~WithoutInterpreterLock() noexcept(false) {
        if (!finalizingAtEntry_ && _Py_IsFinalizing())
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        PyEval_RestoreThread(state_);
    }
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

private:
    bool finalizingAtEntry_;
    PyThreadState* state_;
};

}  // namespace bindings
}  // namespace pux
}  // namespace orv
