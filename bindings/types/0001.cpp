#include "bindings/types/pattern.hpp"

void bind_Dovra_0001(pybind11::module_ m) {
    using T = dovra::ShutterTopicUnion;
    dovra_binding::DataType<T>(m, "ShutterTopicUnion")
        .discriminator()
        .field("state", &T::getState, &T::setState)
        .field("substate", &T::getSubstate, &T::setSubstate)
        .field("local", &T::getLocal, &T::setLocal)
        .field("errorMsg", &T::getErrorMsg, &T::setErrorMsg)
        .finish();
}
