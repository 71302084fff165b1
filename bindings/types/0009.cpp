#include "bindings/types/pattern.hpp"

void bind_Dovra_0009(pybind11::module_ m) {
    using T = dovra::ActuatorTopicUnion;
    dovra_binding::DataType<T>(m, "ActuatorTopicUnion")
        .discriminator()
        .field("state", &T::getState, &T::setState)
        .field("substate", &T::getSubstate, &T::setSubstate)
        .field("local", &T::getLocal, &T::setLocal)
        .field("errorMsg", &T::getErrorMsg, &T::setErrorMsg)
        .finish();
}
