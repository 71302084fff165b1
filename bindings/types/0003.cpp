/*
 * Binds SensorTopicUnion with its discriminator and the state, substate and errorMsg fields;
 * unlike the other topic unions here, it has no status branches.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0003(pybind11::module_ m) {
    using T = dovra::SensorTopicUnion;
    dovra_binding::DataType<T>(m, "SensorTopicUnion")
        .discriminator()
        .field("state", &T::getState, &T::setState)
        .field("substate", &T::getSubstate, &T::setSubstate)
        .field("errorMsg", &T::getErrorMsg, &T::setErrorMsg)
        .finish();
}
