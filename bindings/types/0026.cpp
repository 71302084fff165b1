#include "bindings/types/pattern.hpp"

void bind_Dovra_0026(pybind11::module_ m) {
    using T = dovra::SetTipTiltParams;
    dovra_binding::DataType<T>(m, "SetTipTiltParams")
        .field("devname", &T::getDevname, &T::setDevname)
        .field("tip", &T::getTip, &T::setTip)
        .field("tilt", &T::getTilt, &T::setTilt)
        .finish();
}
