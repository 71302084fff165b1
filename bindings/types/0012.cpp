/*
 * Binds PiezoUser, exposing pos1, pos2 and pos3 through getter and setter pairs; PiezoDevice
 * repeats these fields.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0012(pybind11::module_ m) {
    using T = dovra::PiezoUser;
    dovra_binding::DataType<T>(m, "PiezoUser")
        .field("pos1", &T::getPos1, &T::setPos1)
        .field("pos2", &T::getPos2, &T::setPos2)
        .field("pos3", &T::getPos3, &T::setPos3)
        .finish();
}
