/*
 * Registers the AppCmdsAsync client submodule on appCmds, built on the async delegate.
 */
#include "bindings/service/client.hpp"

void dovra_binding::bindAppCmdsAsync(pybind11::module_& appCmds) {
    bindClient<dovra::AppCmdsAsyncDelegate>(appCmds, "AppCmdsAsync", "Submodule for appcmdsAsync");
}
