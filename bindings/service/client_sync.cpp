#include "bindings/service/client.hpp"

void dovra::bindAppCmdsSync(pybind11::module_& appCmds) {
    bindClient<AppCmdsSyncDelegate>(appCmds, "AppCmdsSync", "Submodule for appcmdsSync");
}
