/*
 * Binds ActuatorDevice with its single action field.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0017(pybind11::module_ m) {
    using T = dovra::ActuatorDevice;
    dovra_binding::DataType<T>(m, "ActuatorDevice")
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
