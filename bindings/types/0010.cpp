/*
 * Binds BaseMotorDevice with only the base motor fields, which MotorDevice, DrotDevice and
 * AdcDevice reuse.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0010(pybind11::module_ m) {
    using T = dovra::BaseMotorDevice;
    dovra_binding::DataType<T>(m, "BaseMotorDevice")
        .baseMotorFields()
        .finish();
}
