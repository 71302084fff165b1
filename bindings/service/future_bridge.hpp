// From a Python future (anything with "add_done_callback" and "result") to a native future.
#pragma once
#include <memory>

#include <boost/exception_ptr.hpp>
#include <boost/thread/future.hpp>
#include <pybind11/pybind11.h>

#include "pysupport/Interpreter.hpp"

namespace orv {
namespace pux {
namespace bindings {

// Attaches a done-callback to `future` and returns at once the native future that the callback
// completes with the Python future's result, or with the error its "result" raises (as caught,
// unconverted). Called with the interpreter lock held; never waits. If the Python future drops
// the callback without calling it, the native future fails with boost::broken_promise.
//
// The callback lets go of the promise when it completes it: an error keeps its traceback, whose
// frames reach the callback (the frame that called it holds it), and a callback that still held
// the promise would keep the error in turn, a cycle through native code that Python's collector
// cannot see. Calls come with the interpreter lock held, one at a time.
template <class T>
boost::future<T> pyFutToPux(pybind11::object& future) {
    auto pending = std::make_shared<std::unique_ptr<boost::promise<T>>>(std::make_unique<boost::promise<T>>());
    boost::future<T> reply = (*pending)->get_future();
    pybind11::cpp_function done([pending](pybind11::object completed) {
        // A second completion fails as completing a promise twice does.
        if (!*pending) boost::throw_exception(boost::promise_already_satisfied());
        std::unique_ptr<boost::promise<T>> promise = std::move(*pending);
        try {
            promise->set_value(pysupport::callPython(completed, "result", nullptr, 0).template cast<T>());
        } catch (pybind11::error_already_set& error) {
            // Its last copy may go on a middleware thread.
            promise->set_exception(boost::copy_exception(pysupport::CarriedPythonError(error)));
        } catch (...) {
            promise->set_exception(boost::current_exception());
        }
    });
    PyObject* callback = done.ptr();
    pysupport::callPython(future, "add_done_callback", &callback, 1);
    return reply;
}

}  // namespace bindings
}  // namespace pux
}  // namespace orv
