/*
 * Binds SetCustomParams, the argument of the SetCustom command, exposing devname and parameters
 * through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0035(pybind11::module_ m) {
    using T = dovra::SetCustomParams;
    dovra_binding::DataType<T>(m, "SetCustomParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("parameters", &T::getParameters, &T::setParameters)
        .finish();
}
