#include "bindings/types/pattern.hpp"

void bind_Dovra_0005(pybind11::module_ m) {
    using T = dovra::MotorTopicUnion;
    dovra_binding::DataType<T>(m, "MotorTopicUnion")
        .discriminator()
        .field("state", &T::getState, &T::setState)
        .field("substate", &T::getSubstate, &T::setSubstate)
        .field("local", &T::getLocal, &T::setLocal)
        .field("errorMsg", &T::getErrorMsg, &T::setErrorMsg)
        .finish();
}
