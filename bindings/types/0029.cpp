/*
 * Binds IntegerElem, a channel and value pair exposed through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0029(pybind11::module_ m) {
    using T = dovra::IntegerElem;
    dovra_binding::DataType<T>(m, "IntegerElem")
        .field("channel", &T::getChannel, &T::setChannel)
        .field("value", &T::getValue, &T::setValue)
        .finish();
}
