/*
 * Binds AnalogElem, a channel and value pair exposed through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0028(pybind11::module_ m) {
    using T = dovra::AnalogElem;
    dovra_binding::DataType<T>(m, "AnalogElem")
        .field("channel", &T::getChannel, &T::setChannel)
        .field("value", &T::getValue, &T::setValue)
        .finish();
}
