/*
 * Binds TrackOffsetParams, the argument of the TrackOffset command, exposing devname and offset
 * through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0023(pybind11::module_ m) {
    using T = dovra::TrackOffsetParams;
    dovra_binding::DataType<T>(m, "TrackOffsetParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("offset", &T::getOffset, &T::setOffset)
        .finish();
}
