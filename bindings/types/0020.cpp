/*
 * Binds MoveByNameParams, the argument of the MoveByName command, exposing devname and name
 * through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0020(pybind11::module_ m) {
    using T = dovra::MoveByNameParams;
    dovra_binding::DataType<T>(m, "MoveByNameParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("name", &T::getName, &T::setName)
        .finish();
}
