/*
 * Binds CustomDevice with its single parameters field, exposed through its getter and setter.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0034(pybind11::module_ m) {
    using T = dovra::CustomDevice;
    dovra_binding::DataType<T>(m, "CustomDevice")
        .field("parameters", &T::getParameters, &T::setParameters)
        .finish();
}
