/*
 * Binds MoveAbsParams, the argument of the MoveAbs command, exposing devname and position through
 * getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0019(pybind11::module_ m) {
    using T = dovra::MoveAbsParams;
    dovra_binding::DataType<T>(m, "MoveAbsParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("position", &T::getPosition, &T::setPosition)
        .finish();
}
