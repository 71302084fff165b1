/*
 * Binds ActuatorTopicUnion with its discriminator and status branches only.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0009(pybind11::module_ m) {
    using T = dovra::ActuatorTopicUnion;
    dovra_binding::DataType<T>(m, "ActuatorTopicUnion")
        .discriminator()
        .statusBranches()
        .finish();
}
