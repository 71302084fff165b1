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
template <class T>
boost::future<T> pyFutToPux(pybind11::object& future) {
    auto promise = std::make_shared<boost::promise<T>>();
    pybind11::cpp_function done([promise](pybind11::object completed) {
        try {
            promise->set_value(pysupport::callPython(completed, "result", nullptr, 0).template cast<T>());
        } catch (pybind11::error_already_set& error) {
            // Its last copy may go on a middleware thread.
            promise->set_exception(boost::copy_exception(pysupport::CarriedPythonError(error)));
        } catch (...) {
            // A second completion fails here as well: promise_already_satisfied reaches the caller.
            promise->set_exception(boost::current_exception());
        }
    });
    PyObject* callback = done.ptr();
    pysupport::callPython(future, "add_done_callback", &callback, 1);
    return promise->get_future();
}

}  // namespace bindings
}  // namespace pux
}  // namespace orv
