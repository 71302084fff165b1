/*
 * Binds SwitchOnParams, the argument of the SwitchOn command, exposing devname, intensity and time
 * through getter and setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0016(pybind11::module_ m) {
    using T = dovra::SwitchOnParams;
    dovra_binding::DataType<T>(m, "SwitchOnParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("intensity", &T::getIntensity, &T::setIntensity)
        .field("time", &T::getTime, &T::setTime)
        .finish();
}
