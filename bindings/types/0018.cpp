/*
 * Binds MotorDevice with the base motor fields plus an action field.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0018(pybind11::module_ m) {
    using T = dovra::MotorDevice;
    dovra_binding::DataType<T>(m, "MotorDevice")
        .baseMotorFields()
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
