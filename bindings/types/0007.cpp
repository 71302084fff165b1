/*
 * Binds AdcTopicUnion with its discriminator and status branches, then mode, alpha and delta; it
 * has no angle_on_sky field, unlike DrotTopicUnion.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0007(pybind11::module_ m) {
    using T = dovra::AdcTopicUnion;
    dovra_binding::DataType<T>(m, "AdcTopicUnion")
        .discriminator()
        .statusBranches()
        .field("mode", &T::getMode, &T::setMode)
        .field("alpha", &T::getAlpha, &T::setAlpha)
        .field("delta", &T::getDelta, &T::setDelta)
        .finish();
}
