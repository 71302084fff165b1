/*
 * Binds ModulatorDevice with no discriminator, exposing action, the x and y frequency and
 * amplitude fields, and axis1phase and axis2phase, each through its own getter and setter pair.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0014(pybind11::module_ m) {
    using T = dovra::ModulatorDevice;
    dovra_binding::DataType<T>(m, "ModulatorDevice")
        .field("action", &T::getAction, &T::setAction)
        .field("xfreq", &T::getXfreq, &T::setXfreq)
        .field("yfreq", &T::getYfreq, &T::setYfreq)
        .field("xamp", &T::getXamp, &T::setXamp)
        .field("yamp", &T::getYamp, &T::setYamp)
        .field("axis1phase", &T::getAxis1phase, &T::setAxis1phase)
        .field("axis2phase", &T::getAxis2phase, &T::setAxis2phase)
        .finish();
}
