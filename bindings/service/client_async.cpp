#include "bindings/service/client.hpp"

void dovra::bindAppCmdsAsync(pybind11::module_& appCmds) {
    bindClient<AppCmdsAsyncDelegate>(appCmds, "AppCmdsAsync", "Submodule for appcmdsAsync");
}
