/*
 * Binds LampDevice, exposing intensity, time and action, each through its own getter and setter
 * pair.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0015(pybind11::module_ m) {
    using T = dovra::LampDevice;
    dovra_binding::DataType<T>(m, "LampDevice")
        .field("intensity", &T::getIntensity, &T::setIntensity)
        .field("time", &T::getTime, &T::setTime)
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
