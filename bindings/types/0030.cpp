/*
 * Binds IODevDevice: digarray, anlgarray and intarray each go through array() with 30, while
 * action is a plain getter and setter field.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0030(pybind11::module_ m) {
    using T = dovra::IODevDevice;
    dovra_binding::DataType<T>(m, "IODevDevice")
        .array("digarray", &T::getDigarray, &T::setDigarray, 30)
        .array("anlgarray", &T::getAnlgarray, &T::setAnlgarray, 30)
        .array("intarray", &T::getIntarray, &T::setIntarray, 30)
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
