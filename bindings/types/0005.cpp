/*
 * Binds MotorTopicUnion with its discriminator and status branches only.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0005(pybind11::module_ m) {
    using T = dovra::MotorTopicUnion;
    dovra_binding::DataType<T>(m, "MotorTopicUnion")
        .discriminator()
        .statusBranches()
        .finish();
}
