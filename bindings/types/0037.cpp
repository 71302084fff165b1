/*
 * Registers SetupElem with its id and device accessors; the shared pattern adds the rest.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0037(pybind11::module_ m) {
    using T = dovra::SetupElem;
    dovra_binding::DataType<T>(m, "SetupElem")
        .field("id", &T::getId, &T::setId)
        .field("device", &T::getDevice, &T::setDevice)
        .finish();
}
