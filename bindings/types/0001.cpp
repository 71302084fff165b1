/*
 * Binds ShutterTopicUnion with its discriminator and status branches, and with no other fields.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0001(pybind11::module_ m) {
    using T = dovra::ShutterTopicUnion;
    dovra_binding::DataType<T>(m, "ShutterTopicUnion")
        .discriminator()
        .statusBranches()
        .finish();
}
