/*
 * Binds StartTrackParams, the argument of the StartTrack command, exposing devname and mode
 * through getters and setters.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0022(pybind11::module_ m) {
    using T = dovra::StartTrackParams;
    dovra_binding::DataType<T>(m, "StartTrackParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("mode", &T::getMode, &T::setMode)
        .finish();
}
