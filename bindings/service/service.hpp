// The command service AppCmds: what the unit registers, one function per submodule.
#pragma once
#include <pybind11/pybind11.h>

namespace dovra_binding {

// Each creates its submodule of `appCmds` and registers what lives in it.
void bindAppCmdsSync(pybind11::module_& appCmds);
void bindAppCmdsAsync(pybind11::module_& appCmds);
void bindAppCmdsSyncService(pybind11::module_& appCmds);
void bindAppCmdsAsyncService(pybind11::module_& appCmds);

}  // namespace dovra_binding
