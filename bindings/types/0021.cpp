/*
 * Binds DrotDevice with the base motor fields, then mode, offset and action through their getter
 * and setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0021(pybind11::module_ m) {
    using T = dovra::DrotDevice;
    dovra_binding::DataType<T>(m, "DrotDevice")
        .baseMotorFields()
        .field("mode", &T::getMode, &T::setMode)
        .field("offset", &T::getOffset, &T::setOffset)
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
