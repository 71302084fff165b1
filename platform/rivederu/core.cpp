#include <pybind11/stl_bind.h>

#include "network/uri.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/PuxException.hpp"
#include "orv/pux/Runtime.hpp"
#include "orv/pux/ZebFactory.hpp"
#include "pysupport/Interpreter.hpp"
#include "orv/pux/bindings/PuxPythonExceptionObject.hpp"
#include "rivederu.hpp"

namespace py = pybind11;
using namespace orv::pux;

namespace rivederu {

namespace {

using pysupport::InterpreterLock;
using pysupport::InterpreterUnlocked;

// An exception thrown on a middleware thread by Python code (a handler, a listener, a service)
// is reported the way Python reports an exception in a thread callback, and delivery goes on.
void reportFromMiddlewareThread(std::exception_ptr error, const char* where) {
    InterpreterLock lock;
    if (!lock) return;
    try {
        std::rethrow_exception(error);
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native exception");
    }
    // The hook is Python code: it may let go of the lock, and the interpreter may end this thread.
    pysupport::unlessEnded([where] {
        PyObject* context = PyUnicode_FromString(where);
        PyErr_WriteUnraisable(context);
        Py_XDECREF(context);
    });
}

// Every middleware thread keeps one Python thread state for its whole life, without the lock
// while it is not in Python: each call into Python then only takes the lock, instead of making
// and destroying a thread state every time.
void inPythonThread(const std::function<void()>& body) {
    InterpreterLock attach;
    if (!attach) return body();
    InterpreterUnlocked idle;
    body();
}

}  // namespace

void bindCore(py::module_& m) {
    // PuxException is the base of every middleware and interface exception in Python.
    // Held for the life of the process and never released: no reference count may change
    // after the interpreter has finished.
    static PyObject* puxException = py::exception<PuxException>(m, "PuxException").release().ptr();
    static PyObject* timeoutException =
        py::exception<TimeoutException>(m, "TimeoutException", puxException).release().ptr();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const TimeoutException& e) {
            PyErr_SetString(timeoutException, e.what());
        } catch (const PuxException& e) {
            PyErr_SetString(puxException, e.what());
        } catch (const network::uri_syntax_error& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    py::class_<network::uri>(m, "Uri")
        .def(py::init<const std::string&>())
        .def("__str__", [](const network::uri& u) { return u.string(); })
        .def("__repr__", [](const network::uri& u) { return "Uri('" + u.string() + "')"; })
        .def_property_readonly("scheme", [](const network::uri& u) { return u.scheme(); })
        .def_property_readonly("host", [](const network::uri& u) { return u.host(); })
        .def_property_readonly("port", [](const network::uri& u) { return u.port(); })
        .def_property_readonly("path", [](const network::uri& u) { return u.path(); });

    py::class_<Pux, std::shared_ptr<Pux>>(m, "Pux")
        .def("getDefaultProperties", [](Pux& p) { return p.getDefaultProperties(); })
        .def("setDefaultProperty", [](Pux& p, const std::string& k, const std::string& v) { p.setDefaultProperty(k, v); })
        .def("creations", [](Pux& p) {
            py::list out;
            for (const auto& c : p.creations())
                out.append(py::make_tuple(c.kind, c.libraryName, c.typeName, c.uri, c.properties));
            return out;
        }, "The latest creations made through this instance: (kind, library, type, uri, properties)");

    py::class_<ZebFactory>(m, "ZebFactory")
        .def(py::init<>())
        .def("getPux", [](ZebFactory& f, const network::uri& u) { return f.getPux(u); });

    py::bind_vector<ps::qos::QoSList>(m, "PsQosList", py::module_local(false));
    py::bind_vector<rr::qos::QoSList>(m, "RrQosList", py::module_local(false));
    py::class_<ps::qos::QoS, std::shared_ptr<ps::qos::QoS>>(m, "PsQos");
    py::class_<rr::qos::QoS, std::shared_ptr<rr::qos::QoS>>(m, "RrQos");
    py::class_<ps::qos::HistoryDepth, ps::qos::QoS, std::shared_ptr<ps::qos::HistoryDepth>>(m, "HistoryQos")
        .def(py::init<std::size_t>())
        .def_readonly("depth", &ps::qos::HistoryDepth::depth);

    using bindings::PuxPythonExceptionObjectPtr;
    py::class_<PuxPythonExceptionObjectPtr>(m, "PuxPythonExceptionObjectPtr")
        .def("throw_cpp_exception", [](PuxPythonExceptionObjectPtr& p) {
            if (!p) throw std::runtime_error("empty exception object");
            p->throw_cpp_exception();
        }, "Throw the native exception this object carries");

    // Stop the middleware's threads while the interpreter is still whole: a delivery that
    // is under way finishes, no new one starts, and none waits for a finalized interpreter.
    runtime::setErrorReporter(reportFromMiddlewareThread);
    // Deliveries take the interpreter lock once per batch, not once per call.
    runtime::setCallbackGate({[](void** token) {
                                  auto* lock = new InterpreterLock;
                                  if (*lock) {
                                      *token = lock;
                                      return true;
                                  }
                                  delete lock;
                                  return false;
                              },
                              [](void* token) { delete static_cast<InterpreterLock*>(token); }});
    runtime::setThreadFrame(inPythonThread);
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        InterpreterUnlocked release;
        runtime::shutdown();
    }));
}

}  // namespace rivederu
