"""The interface's 24 enumerations."""
import pickle

import pytest

import ModDovra

D = ModDovra.Dovra

ENUMS = [
    ("DeviceType", "SHUTTER LAMP MOTOR DROT ADC PIEZO ACTUATOR IODEV MAXIS MATRK MODULATOR CUSTOM"),
    ("ActionShutter", "OPEN CLOSE"),
    ("ActionLamp", "ON OFF"),
    ("ActionActuator", "ACTUATOR_ON ACTUATOR_OFF"),
    ("ActionModulator", "START_CTRL STOP_CTRL SET_TRAJECTORY SET_FREQUENCY SET_SCALE"),
    ("MotorPosUnit", "ENC UU SI"),
    ("ActionMotor", "MOVE_REL MOVE_ABS MOVE_BY_NAME MOVE_BY_SPEED MOTOR_CUSTOM"),
    ("ModeDrot", "ENG STAT SKY ELEV USER"),
    ("ModeAdc", "ADC_ENG ADC_OFF ADC_AUTO"),
    ("AxesAdc", "ADC_ALL ADC1 ADC2"),
    ("ActionDrot", "DROT_MOVE_REL DROT_MOVE_ABS DROT_MOVE_BY_NAME DROT_MOVE_BY_SPEED DROT_MOVE_BY_POSANG "
                   "DROT_START_TRACK DROT_TRACK_OFFSET DROT_STOP_TRACK"),
    ("ActionAdc", "ADC_MOVE_REL ADC_MOVE_ABS ADC_MOVE_BY_NAME ADC_MOVE_BY_SPEED ADC_MOVE_BY_POSANG "
                  "ADC_START_TRACK ADC_STOP_TRACK"),
    ("ActionMAxis", "MAXIS_MOVE_REL MAXIS_MOVE_ABS MAXIS_MOVE_BY_NAME MAXIS_MOVE_BY_SPEED MAXIS_MOVE_AXES "
                    "MAXIS_MOVE_AXES_BY_NAME MAXIS_MOVE_USER MAXIS_CUSTOM"),
    ("ActionMAtrk", "MATRK_MOVE_REL MATRK_MOVE_ABS MATRK_MOVE_BY_NAME MATRK_MOVE_BY_SPEED MATRK_MOVE_BY_POSANG "
                    "MATRK_MOVE_USER MATRK_MOVE_AXES MATRK_MOVE_AXES_BY_NAME MATRK_START_TRACK "
                    "MATRK_TRACK_OFFSET MATRK_STOP_TRACK MATRK_CUSTOM"),
    ("ActionPiezo", "SET_AUTO SET_POS SET_HOME MOVE_POS1 MOVE_POS2 MOVE_POS3 MOVE_ALL_POS MOVE_BITS1 "
                    "MOVE_BITS2 MOVE_BITS3 MOVE_ALL_BITS"),
    ("ActionIODev", "SETOUT WRITE"),
    ("ParamShutterType", "SHUTTER_STATE SHUTTER_SUBSTATE SHUTTER_LOCAL SHUTTER_ERROR_MSG"),
    ("ParamLampType", "LAMP_STATE LAMP_SUBSTATE LAMP_LOCAL LAMP_ERROR_MSG LAMP_INTENSITY LAMP_TIME_LEFT"),
    ("ParamSensorType", "SENSOR_STATE SENSOR_SUBSTATE SENSOR_ERROR_MSG"),
    ("ParamMotorType", "MOTOR_STATE MOTOR_SUBSTATE MOTOR_LOCAL MOTOR_ERROR_MSG"),
    ("ParamDrotType", "DROT_STATE DROT_SUBSTATE DROT_LOCAL DROT_ERROR_MSG DROT_MODE DROT_ALPHA DROT_DELTA "
                      "DROT_ANGLE_ON_SKY"),
    ("ParamAdcType", "ADC_STATE ADC_SUBSTATE ADC_LOCAL ADC_ERROR_MSG ADC_MODE ADC_ALPHA ADC_DELTA"),
    ("ParamPiezoType", "PIEZO_STATE PIEZO_SUBSTATE PIEZO_LOCAL PIEZO_ERROR_MSG PIEZO_BIT1 PIEZO_POS1 "
                       "PIEZO_BIT2 PIEZO_POS2 PIEZO_BIT3 PIEZO_POS3"),
    ("ParamActuatorType", "ACTUATOR_STATE ACTUATOR_SUBSTATE ACTUATOR_LOCAL ACTUATOR_ERROR_MSG"),
]


def test_all_enumerations_in_registration_order():
    enum_classes = [n for n, v in vars(D).items() if isinstance(v, type) and hasattr(v, "__members__")]
    assert enum_classes == [name for name, _ in ENUMS]
    assert sum(len(values.split()) for _, values in ENUMS) == 136


@pytest.mark.parametrize("name,values", ENUMS, ids=[n for n, _ in ENUMS])
def test_enumeration(name, values):
    cls = getattr(D, name)
    names = values.split()
    assert list(cls.__members__) == names
    for number, value_name in enumerate(names):
        value = getattr(cls, value_name)
        assert getattr(D, value_name) is value  # exported into the submodule
        assert int(value) == value.value == number
        assert cls(number) == value and value == number and hash(value) == hash(number)
        assert value != None  # noqa: E711
        assert pickle.loads(pickle.dumps(value)) == value
    assert cls.__module__ == "ModDovra.Dovra"


def test_equality_across_enumerations_and_no_arithmetic():
    assert D.OPEN == 0 and D.OPEN == D.ON and D.CLOSE != D.ON
    assert D.MATRK_CUSTOM == 11 and D.PIEZO_POS3 == 9
    with pytest.raises(TypeError):
        D.OPEN < D.CLOSE
    with pytest.raises(TypeError):
        D.OPEN + 1
    with pytest.raises(TypeError):
        D.OPEN | D.CLOSE
