/*
 * Binds LampTopicUnion with its discriminator and status branches, then intensity and timeLeft
 * through their getter and setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0002(pybind11::module_ m) {
    using T = dovra::LampTopicUnion;
    dovra_binding::DataType<T>(m, "LampTopicUnion")
        .discriminator()
        .statusBranches()
        .field("intensity", &T::getIntensity, &T::setIntensity)
        .field("timeLeft", &T::getTimeLeft, &T::setTimeLeft)
        .finish();
}
