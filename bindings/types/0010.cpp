#include "bindings/types/pattern.hpp"

void bind_Dovra_0010(pybind11::module_ m) {
    using T = dovra::BaseMotorDevice;
    dovra_binding::DataType<T>(m, "BaseMotorDevice")
        .field("name", &T::getName, &T::setName)
        .field("pos", &T::getPos, &T::setPos)
        .field("enc", &T::getEnc, &T::setEnc)
        .field("speed", &T::getSpeed, &T::setSpeed)
        .field("unit", &T::getUnit, &T::setUnit)
        .field("custom", &T::getCustom, &T::setCustom)
        .finish();
}
