/*
 * Binds PiezoDevice flat, with no nested types: the bit and pos fields that PiezoBits and
 * PiezoUser bind separately, plus action, each through its own getter and setter pair.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0025(pybind11::module_ m) {
    using T = dovra::PiezoDevice;
    dovra_binding::DataType<T>(m, "PiezoDevice")
        .field("bit1", &T::getBit1, &T::setBit1)
        .field("bit2", &T::getBit2, &T::setBit2)
        .field("bit3", &T::getBit3, &T::setBit3)
        .field("pos1", &T::getPos1, &T::setPos1)
        .field("pos2", &T::getPos2, &T::setPos2)
        .field("pos3", &T::getPos3, &T::setPos3)
        .field("action", &T::getAction, &T::setAction)
        .finish();
}
