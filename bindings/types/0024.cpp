/*
 * Binds AdcDevice with the base motor fields, then axis, mode and action through their getter and
 * setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0024(pybind11::module_ m) {
    using T = dovra::AdcDevice;
    dovra_binding::DataType<T>(m, "AdcDevice")
        .baseMotorFields()
        .field("axis", &T::getAxis, &T::setAxis)
        .field("mode", &T::getMode, &T::setMode)
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
