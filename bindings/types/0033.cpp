/*
 * Binds MAtrkDevice: axes goes through array() with 6, as in MAxisDevice, while its seven other
 * members, from action through custom, are plain getter and setter fields.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0033(pybind11::module_ m) {
    using T = dovra::MAtrkDevice;
    dovra_binding::DataType<T>(m, "MAtrkDevice")
        .field("action", &T::getAction, &T::setAction)
        .array("axes", &T::getAxes, &T::setAxes, 6)
        .field("mode", &T::getMode, &T::setMode)
        .field("pos", &T::getPos, &T::setPos)
        .field("name", &T::getName, &T::setName)
        .field("unit", &T::getUnit, &T::setUnit)
        .field("offset", &T::getOffset, &T::setOffset)
        .field("custom", &T::getCustom, &T::setCustom)
        .finish();
}
