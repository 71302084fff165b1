/*
 * Registers the AppCmdsSync client submodule on appCmds, built on the sync delegate.
 */
#include "bindings/service/client.hpp"

void dovra_binding::bindAppCmdsSync(pybind11::module_& appCmds) {
    bindClient<dovra::AppCmdsSyncDelegate>(appCmds, "AppCmdsSync", "Submodule for appcmdsSync");
}
