/*
 * Binds DeviceUnion with its discriminator and twelve device fields, each through its getter and
 * setter pair; unlike the topic unions, it adds no status branches.
 */
#include "bindings/types/pattern.hpp"

void bind_Dovra_0036(pybind11::module_ m) {
    using T = dovra::DeviceUnion;
    dovra_binding::DataType<T>(m, "DeviceUnion")
        .discriminator()
        .field("shutter", &T::getShutter, &T::setShutter)
        .field("lamp", &T::getLamp, &T::setLamp)
        .field("actuator", &T::getActuator, &T::setActuator)
        .field("motor", &T::getMotor, &T::setMotor)
        .field("drot", &T::getDrot, &T::setDrot)
        .field("adc", &T::getAdc, &T::setAdc)
        .field("maxis", &T::getMaxis, &T::setMaxis)
        .field("matrk", &T::getMatrk, &T::setMatrk)
        .field("piezo", &T::getPiezo, &T::setPiezo)
        .field("iodev", &T::getIodev, &T::setIodev)
        .field("modulator", &T::getModulator, &T::setModulator)
        .field("custom", &T::getCustom, &T::setCustom)
        .finish();
}
