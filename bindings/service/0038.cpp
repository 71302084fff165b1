// The command service AppCmds: the two clients, then the two ways to implement the service.
#include "bindings/service/service.hpp"

void bind_Dovra_0038(pybind11::module_ appCmds) {
    dovra::bindAppCmdsSync(appCmds);
    dovra::bindAppCmdsAsync(appCmds);
    dovra::bindAppCmdsSyncService(appCmds);
    dovra::bindAppCmdsAsyncService(appCmds);
}
