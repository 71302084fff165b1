// Request/reply in Python: the reply-time QoS, servers, the base of every client, futures of
// replies and of connects, and connection-listener registrations.
#include <chrono>
#include <string>

#include "pysupport/Interpreter.hpp"
#include "pysupport/Timeout.hpp"
#include "collectable.hpp"
#include "rivederu.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/FactoryAccess.hpp"
#include "orv/pux/ZebFactory.hpp"
#include "orv/pux/bindings/FutureDelegate.hpp"
#include "orv/pux/bindings/rr/ClientRrEntityBaseDelegate.hpp"
#include "orv/pux/rr/ListenerRegistration.hpp"
#include "orv/pux/rr/Server.hpp"

namespace py = pybind11;
using namespace orv::pux;

namespace rivederu {

namespace {

// Registers one future class per result type R with FutureBaseDelegate as its Python base, so
// valid, wait and wait_for come from the base. bindRr must register that base before calling this,
// because pybind11 requires a base class to exist first.
template <class R>
void bindFuture(py::module_& m, const char* name) {
    // Only get is bound here; with R = void it returns None once the result is there.
    py::class_<bindings::FutureDelegate<R, R>, bindings::FutureBaseDelegate,
               std::unique_ptr<bindings::FutureDelegate<R, R>>>(m, name, py::multiple_inheritance())
        .def("get", [](bindings::FutureDelegate<R, R>& self) { return self.get(); },
             "Wait for the result and return it; raise the error the future holds");
}

}  // namespace

void bindRr(py::module_& m) {
    py::class_<rr::qos::ReplyTime, rr::qos::QoS, std::shared_ptr<rr::qos::ReplyTime>>(m, "ReplyTimeQos")
        .def(py::init<std::chrono::milliseconds>(), "How long a client waits for a reply")
        .def_property_readonly("time", [](const rr::qos::ReplyTime& q) { return q.time; });

    // The shared holder lets native code that keeps the server share it with the Python object.
    collectableClass<rr::Server, std::shared_ptr<rr::Server>>(m, "Server")
        .def(py::init([](ZebFactory& factory, const network::uri& uri) {
                 // requirePux picks the middleware instance for the URI, and that same URI names
                 // the server.
                 return FactoryAccess::requirePux(factory, uri)->createServer(uri);
             }),
             "A server for the URI; it serves the services registered on it until it is closed")
        .def("close", [](rr::Server& self) { self.close(); }, "Withdraw every service and stop serving")
        .def_property_readonly("uri", [](const rr::Server& self) { return self.uri(); });

    // Bound without a constructor or methods, so guardClasses refuses its __new__ and Python never
    // makes one directly.
    py::class_<bindings::rr::ClientRrEntityBaseDelegate, std::unique_ptr<bindings::rr::ClientRrEntityBaseDelegate>>(
        m, "ClientRrEntityBaseDelegate");

    // Registered before bindFuture below, which names it as the base of each future class.
    py::class_<bindings::FutureBaseDelegate, std::unique_ptr<bindings::FutureBaseDelegate>>(m, "FutureBaseDelegate")
        .def("valid", [](bindings::FutureBaseDelegate& self) { return self.valid(); },
             "True while the future refers to a result")
        .def("wait", [](const bindings::FutureBaseDelegate& self) { self.wait(); }, "Wait until the result is there")
        .def("wait_for",
             [](bindings::FutureBaseDelegate& self, std::chrono::milliseconds timeout) {
                 // The status comes back as a plain integer, mapped as the docstring gives.
                 return static_cast<int>(self.wait_for(timeout));
             },
             "Wait at most the timeout: 0 ready, 1 timeout, 2 deferred");
    bindFuture<std::string>(m, "StringFuture");
    // For void, get() returns None and only raises if the future holds an error.
    bindFuture<void>(m, "VoidFuture");

    collectableClass<rr::ListenerRegistration>(m, "ListenerRegistration");
}

}  // namespace rivederu
