// Test helper: throws native exceptions as the middleware would, so tests can see them arrive.
#include <pybind11/pybind11.h>

#include "dovra/ExceptionErr.hpp"
#include "orv/pux/PuxException.hpp"
#include "pysupport/MainInterpreterModule.hpp"

namespace py = pybind11;

PYSUPPORT_MODULE(dovra_native, m) {
    m.def("throw_exception_err", [](const std::string& desc, int32_t code) { throw dovra::ExceptionErr(desc, code); });
    m.def("throw_exception_err_bytes", [](const py::bytes& desc, int32_t code) {
        throw dovra::ExceptionErr(std::string(desc), code);
    });
    m.def("throw_pux_error", [](const std::string& message) { throw orv::pux::PuxError(message); });
}
