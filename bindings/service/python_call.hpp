// Calls into Python from middleware threads, safe against the interpreter finishing meanwhile.
#pragma once
#include <cxxabi.h>

#include <chrono>
#include <thread>

#include <pybind11/pybind11.h>

namespace dovra {

// Calls the attribute `name` of `target` (or `target` itself when `name` is null) with
// `argument` (or with none when it is null); returns the new result, and throws the Python error
// as error_already_set. Entered with the interpreter lock held.
//
// When the interpreter finishes while the call runs (a command still running as the program
// exits), CPython ends this thread by unwinding its stack. Unwinding further would release
// Python objects without the interpreter; the thread stops here instead, without the lock,
// until the process ends.
inline pybind11::object callPython(pybind11::handle target, const char* name, pybind11::handle argument) {
    PyObject* result = nullptr;
    try {
        PyObject* callable = name ? PyObject_GetAttrString(target.ptr(), name) : target.inc_ref().ptr();
        if (callable) {
            result = argument ? PyObject_CallOneArg(callable, argument.ptr()) : PyObject_CallNoArgs(callable);
            Py_DECREF(callable);
        }
    } catch (abi::__forced_unwind&) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    }
    if (!result) throw pybind11::error_already_set();
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// Drops a reference held by a native object, on whatever thread that object goes: with the
// interpreter lock; after the interpreter has finished (or while it finishes, on a thread that
// cannot take the lock any more) the reference is left.
inline void releaseWithLock(pybind11::object& held) {
    if (!held) return;
    if (!Py_IsInitialized() || (_Py_IsFinalizing() && !PyGILState_Check())) {
        held.release();
        return;
    }
    pybind11::gil_scoped_acquire gil;
    held = pybind11::object();
}

}  // namespace dovra
