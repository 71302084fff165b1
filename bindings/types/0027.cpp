/*
 * Binds DigitalElem, a channel and value pair exposed through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0027(pybind11::module_ m) {
    using T = dovra::DigitalElem;
    dovra_binding::DataType<T>(m, "DigitalElem")
        .field("channel", &T::getChannel, &T::setChannel)
        .field("value", &T::getValue, &T::setValue)
        .finish();
}
