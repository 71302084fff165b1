/*
 * Binds ShutterDevice with its single action field.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0013(pybind11::module_ m) {
    using T = dovra::ShutterDevice;
    dovra_binding::DataType<T>(m, "ShutterDevice")
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
