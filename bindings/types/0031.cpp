/*
 * Binds AxisSetup, exposing name and params through their getter and setter pairs.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0031(pybind11::module_ m) {
    using T = dovra::AxisSetup;
    dovra_binding::DataType<T>(m, "AxisSetup")
        .field("name", &T::getName, &T::setName)
        .field("params", &T::getParams, &T::setParams)
        .finish();
}
