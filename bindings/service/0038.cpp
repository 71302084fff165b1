// The command service AppCmds: the two clients, then the two ways to implement the service.
#include "bindings/service/service.hpp"

void bind_Dovra_0038(pybind11::module_ appCmds) {
    dovra_binding::bindAppCmdsSync(appCmds);
    dovra_binding::bindAppCmdsAsync(appCmds);
    dovra_binding::bindAppCmdsSyncService(appCmds);
    dovra_binding::bindAppCmdsAsyncService(appCmds);
}
