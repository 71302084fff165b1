/*
 * Binds PiezoBits, exposing bit1, bit2 and bit3 through getter and setter pairs; PiezoDevice
 * repeats these fields.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0011(pybind11::module_ m) {
    using T = dovra::PiezoBits;
    dovra_binding::DataType<T>(m, "PiezoBits")
        .field("bit1", &T::getBit1, &T::setBit1)
        .field("bit2", &T::getBit2, &T::setBit2)
        .field("bit3", &T::getBit3, &T::setBit3)
        .finish();
}
