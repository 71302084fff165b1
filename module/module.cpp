// The module entry point and the module body: everything ModDovra offers is registered here, in
// this order, or by the binding units that the body calls.
#include <pybind11/pybind11.h>

#include "module/enums.hpp"
#include "module/exception.hpp"
#include "module/units.hpp"
#include "pysupport/MainInterpreterModule.hpp"
#include "pysupport/ObjectGuard.hpp"
#include "pysupport/Timeout.hpp"

namespace py = pybind11;

void bind_Dovra_0038(py::module_ m);

PYSUPPORT_MODULE(ModDovra, m) {
    pysupport::importDatetime();
    py::module_ rivederu = py::module_::import("rivederu");
    py::module_ dovra = m.def_submodule("Dovra", "Submodule");

    dovra_binding::registerEnumerations(dovra);

#define DOVRA_CALL_UNIT(n) bind_Dovra_##n(dovra);
    DOVRA_TYPE_UNITS(DOVRA_CALL_UNIT)
#undef DOVRA_CALL_UNIT

    dovra_binding::createExceptionErr(dovra, rivederu.attr("PuxException"));
    py::register_exception_translator(&dovra_binding::translateExceptionErr);

    py::module_ appCmds = dovra.def_submodule("AppCmds", "Submodule for AppCmds");
    bind_Dovra_0038(appCmds);

    // Last: every class of the module is registered by now.
    pysupport::guardClasses(m);
}
