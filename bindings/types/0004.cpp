/*
 * Binds MotorPositionTopic with no discriminator, exposing uu, enc and name through their getter
 * and setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0004(pybind11::module_ m) {
    using T = dovra::MotorPositionTopic;
    dovra_binding::DataType<T>(m, "MotorPositionTopic")
        .field("uu", &T::getUu, &T::setUu)
        .field("enc", &T::getEnc, &T::setEnc)
        .field("name", &T::getName, &T::setName)
        .finish();
}
