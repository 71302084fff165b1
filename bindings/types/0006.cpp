/*
 * Binds DrotTopicUnion with its discriminator and status branches, then mode, alpha, delta and
 * angle_on_sky through their getter and setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0006(pybind11::module_ m) {
    using T = dovra::DrotTopicUnion;
    dovra_binding::DataType<T>(m, "DrotTopicUnion")
        .discriminator()
        .statusBranches()
        .field("mode", &T::getMode, &T::setMode)
        .field("alpha", &T::getAlpha, &T::setAlpha)
        .field("delta", &T::getDelta, &T::setDelta)
        .field("angle_on_sky", &T::getAngle_on_sky, &T::setAngle_on_sky)
        .finish();
}
