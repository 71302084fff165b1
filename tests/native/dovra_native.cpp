// Test helpers: throw native exceptions as the middleware would, so tests can see them arrive;
// take the middleware's handles as an extension's function would.
#include <pybind11/pybind11.h>

#include "dovra/ExceptionErr.hpp"
#include "orv/pux/PuxException.hpp"
#include "orv/pux/bindings/python.hpp"
#include "pysupport/MainInterpreterModule.hpp"

namespace py = pybind11;

PYSUPPORT_MODULE(dovra_native, m) {
    m.def("throw_exception_err", [](const std::string& desc, int32_t code) { throw dovra::ExceptionErr(desc, code); });
    m.def("throw_exception_err_bytes", [](const py::bytes& desc, int32_t code) {
        throw dovra::ExceptionErr(std::string(desc), code);
    });
    m.def("throw_pux_error", [](const std::string& message) { throw orv::pux::PuxError(message); });
    m.def("take_subscription", [](const orv::pux::ps::Subscription&) {});
    m.def("take_listener_registration", [](const orv::pux::rr::ListenerRegistration&) {});
    m.def("take_server", [](const orv::pux::rr::Server&) {});
}
