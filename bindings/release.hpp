// The interpreter lock released around a middleware call that may wait, for every binding that
// releases it (py::call_guard<ReleaseInterpreter>, or a local object of it).
//
// A thread that comes back from the middleware while the interpreter is finalizing may not run
// Python again. The interpreter ends such a thread when it asks for the lock, by unwinding its
// stack by force; the binding runtime's own guard asks from an implicitly noexcept destructor,
// which turns that unwind into std::terminate and aborts the process at exit. So:
// - a thread that finds finalization begun since it released the lock (it may be unwinding from
//   a handler that was refused the lock already) never asks for it again: it stays parked,
//   holding nothing, until the process ends;
// - the destructor lets the unwind pass when finalization begins while it waits for the lock.
// The thread that finalizes released the lock after finalization began, and takes it back.
// Nothing on the way out of a releasing call touches a Python object, so an unwind needs no lock.
#pragma once
#include <chrono>
#include <thread>

#include <pybind11/pybind11.h>

namespace dovra_binding __attribute__((visibility("hidden"))) {

class ReleaseInterpreter {
public:
    ReleaseInterpreter() : finalizingAtEntry_(_Py_IsFinalizing() != 0), state_(PyEval_SaveThread()) {}
    ~ReleaseInterpreter() noexcept(false) {
        if (!finalizingAtEntry_ && _Py_IsFinalizing()) park();
        PyEval_RestoreThread(state_);
    }
    ReleaseInterpreter(const ReleaseInterpreter&) = delete;
    ReleaseInterpreter& operator=(const ReleaseInterpreter&) = delete;

private:
    [[noreturn]] static void park() {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }

    bool finalizingAtEntry_;
    PyThreadState* state_;
};

}  // namespace dovra_binding
