/*
 * Registers the device-control enumerations of dovra as Python enum classes on a given module,
 * each under its C++ type's name. registerEnumerations makes one call to the local helper per
 * enumeration, passing name and value pairs built by the V macro. Each helper call builds one
 * pybind11 enum class, adds its values and then also sets each value name on the module itself, so
 * both m.ActionLamp.ON and m.ON work. Because of that last step, the value names of every
 * enumeration here share one module namespace.
 */
#include "module/enums.hpp"

#include <initializer_list>
#include <utility>

#include "dovra/enums.hpp"

namespace py = pybind11;

namespace dovra_binding {
namespace {

// E is given explicitly at each call; each pair holds a Python name and the enumerator it stands
// for.
template <class E>
void enumeration(py::module_& scope, const char* name, std::initializer_list<std::pair<const char*, E>> values) {
    py::enum_<E> e(scope, name);
    // Values are added in list order, which is the order Python lists the class's members in.
    for (const auto& v : values) e.value(v.first, v.second);
    // Must come after the values: it copies only the values registered so far onto scope,
    // assigning over any module attribute of the same name.
    e.export_values();
}

}  // namespace

// Stringises the enumerator so the Python name always spells the C++ one, e.g. V(OPEN) becomes
// {"OPEN", dovra::OPEN}.
#define V(x) {#x, dovra::x}

// Call once per module: pybind11 refuses to register the same C++ enum type a second time and
// raises an error.
void registerEnumerations(py::module_& m) {
    using namespace dovra;
    enumeration<DeviceType>(m, "DeviceType", {V(SHUTTER), V(LAMP), V(MOTOR), V(DROT), V(ADC), V(PIEZO), V(ACTUATOR),
                                              V(IODEV), V(MAXIS), V(MATRK), V(MODULATOR), V(CUSTOM)});
    enumeration<ActionShutter>(m, "ActionShutter", {V(OPEN), V(CLOSE)});
    enumeration<ActionLamp>(m, "ActionLamp", {V(ON), V(OFF)});
    // Prefixed names keep these exported values apart from ActionLamp's ON and OFF in the module
    // namespace.
    enumeration<ActionActuator>(m, "ActionActuator", {V(ACTUATOR_ON), V(ACTUATOR_OFF)});
    enumeration<ActionModulator>(m, "ActionModulator",
                                 {V(START_CTRL), V(STOP_CTRL), V(SET_TRAJECTORY), V(SET_FREQUENCY), V(SET_SCALE)});
    enumeration<MotorPosUnit>(m, "MotorPosUnit", {V(ENC), V(UU), V(SI)});
    enumeration<ActionMotor>(m, "ActionMotor",
                             {V(MOVE_REL), V(MOVE_ABS), V(MOVE_BY_NAME), V(MOVE_BY_SPEED), V(MOTOR_CUSTOM)});
    enumeration<ModeDrot>(m, "ModeDrot", {V(ENG), V(STAT), V(SKY), V(ELEV), V(USER)});
    enumeration<ModeAdc>(m, "ModeAdc", {V(ADC_ENG), V(ADC_OFF), V(ADC_AUTO)});
    enumeration<AxesAdc>(m, "AxesAdc", {V(ADC_ALL), V(ADC1), V(ADC2)});
    enumeration<ActionDrot>(m, "ActionDrot",
                            {V(DROT_MOVE_REL), V(DROT_MOVE_ABS), V(DROT_MOVE_BY_NAME), V(DROT_MOVE_BY_SPEED),
                             V(DROT_MOVE_BY_POSANG), V(DROT_START_TRACK), V(DROT_TRACK_OFFSET), V(DROT_STOP_TRACK)});
    enumeration<ActionAdc>(m, "ActionAdc",
                           {V(ADC_MOVE_REL), V(ADC_MOVE_ABS), V(ADC_MOVE_BY_NAME), V(ADC_MOVE_BY_SPEED),
                            V(ADC_MOVE_BY_POSANG), V(ADC_START_TRACK), V(ADC_STOP_TRACK)});
    enumeration<ActionMAxis>(m, "ActionMAxis",
                             {V(MAXIS_MOVE_REL), V(MAXIS_MOVE_ABS), V(MAXIS_MOVE_BY_NAME), V(MAXIS_MOVE_BY_SPEED),
                              V(MAXIS_MOVE_AXES), V(MAXIS_MOVE_AXES_BY_NAME), V(MAXIS_MOVE_USER), V(MAXIS_CUSTOM)});
    enumeration<ActionMAtrk>(m, "ActionMAtrk",
                             {V(MATRK_MOVE_REL), V(MATRK_MOVE_ABS), V(MATRK_MOVE_BY_NAME), V(MATRK_MOVE_BY_SPEED),
                              V(MATRK_MOVE_BY_POSANG), V(MATRK_MOVE_USER), V(MATRK_MOVE_AXES),
                              V(MATRK_MOVE_AXES_BY_NAME), V(MATRK_START_TRACK), V(MATRK_TRACK_OFFSET),
                              V(MATRK_STOP_TRACK), V(MATRK_CUSTOM)});
    enumeration<ActionPiezo>(m, "ActionPiezo",
                             {V(SET_AUTO), V(SET_POS), V(SET_HOME), V(MOVE_POS1), V(MOVE_POS2), V(MOVE_POS3),
                              V(MOVE_ALL_POS), V(MOVE_BITS1), V(MOVE_BITS2), V(MOVE_BITS3), V(MOVE_ALL_BITS)});
    enumeration<ActionIODev>(m, "ActionIODev", {V(SETOUT), V(WRITE)});
    // Each device kind repeats the status entries under its own prefix, e.g. SHUTTER_STATE and
    // LAMP_STATE, so they can all be exported to one module.
    enumeration<ParamShutterType>(m, "ParamShutterType",
                                  {V(SHUTTER_STATE), V(SHUTTER_SUBSTATE), V(SHUTTER_LOCAL), V(SHUTTER_ERROR_MSG)});
    enumeration<ParamLampType>(m, "ParamLampType",
                               {V(LAMP_STATE), V(LAMP_SUBSTATE), V(LAMP_LOCAL), V(LAMP_ERROR_MSG), V(LAMP_INTENSITY),
                                V(LAMP_TIME_LEFT)});
    enumeration<ParamSensorType>(m, "ParamSensorType", {V(SENSOR_STATE), V(SENSOR_SUBSTATE), V(SENSOR_ERROR_MSG)});
    enumeration<ParamMotorType>(m, "ParamMotorType",
                                {V(MOTOR_STATE), V(MOTOR_SUBSTATE), V(MOTOR_LOCAL), V(MOTOR_ERROR_MSG)});
    enumeration<ParamDrotType>(m, "ParamDrotType",
                               {V(DROT_STATE), V(DROT_SUBSTATE), V(DROT_LOCAL), V(DROT_ERROR_MSG), V(DROT_MODE),
                                V(DROT_ALPHA), V(DROT_DELTA), V(DROT_ANGLE_ON_SKY)});
    enumeration<ParamAdcType>(m, "ParamAdcType",
                              {V(ADC_STATE), V(ADC_SUBSTATE), V(ADC_LOCAL), V(ADC_ERROR_MSG), V(ADC_MODE),
                               V(ADC_ALPHA), V(ADC_DELTA)});
    enumeration<ParamPiezoType>(m, "ParamPiezoType",
                                {V(PIEZO_STATE), V(PIEZO_SUBSTATE), V(PIEZO_LOCAL), V(PIEZO_ERROR_MSG), V(PIEZO_BIT1),
                                 V(PIEZO_POS1), V(PIEZO_BIT2), V(PIEZO_POS2), V(PIEZO_BIT3), V(PIEZO_POS3)});
    enumeration<ParamActuatorType>(m, "ParamActuatorType",
                                   {V(ACTUATOR_STATE), V(ACTUATOR_SUBSTATE), V(ACTUATOR_LOCAL),
                                    V(ACTUATOR_ERROR_MSG)});
}

}  // namespace dovra_binding
