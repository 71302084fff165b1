/*
 * Binds MAxisDevice: axes goes through array() with 6, as in MAtrkDevice, while action, name and
 * custom are plain fields.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0032(pybind11::module_ m) {
    using T = dovra::MAxisDevice;
    dovra_binding::DataType<T>(m, "MAxisDevice")
        .field("action", &T::getAction, &T::setAction)
        .field("name", &T::getName, &T::setName)
        .array("axes", &T::getAxes, &T::setAxes, 6)
        .field("custom", &T::getCustom, &T::setCustom)
        .finish();
}
