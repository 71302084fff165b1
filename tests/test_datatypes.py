"""The data classes: accessors, conversions, branches, clones, keys, round trips through the
middleware, and the faces of the classes."""
import re

import pytest

import ModDovra
from conftest import (DATA_CLASS_COMMON, ENDPOINT_MEMBERS, ENDPOINTS, NO_WAIT, Topic, accessors, check_branch,
                      check_field, check_registration, check_round_trip, equal, field_rows, nested, new_instance,
                      read, sample_value, write)

D = ModDovra.Dovra

STATUS = [("state", "int32"), ("substate", "int32"), ("local", "bool"), ("errorMsg", "string")]
ANGLES = [("mode", "double"), ("alpha", "double"), ("delta", "double")]
MOTOR = [("name", "string"), ("pos", "double"), ("enc", "int64"), ("speed", "double"), ("unit", "MotorPosUnit"),
         ("custom", "string")]

# Every data type with every field and branch in accessor order, in the order of the units.
TYPES = {
    # status topics I
    "ShutterTopicUnion": (D.ParamShutterType, STATUS),
    "LampTopicUnion": (D.ParamLampType, STATUS + [("intensity", "double"), ("timeLeft", "uint32")]),
    "SensorTopicUnion": (D.ParamSensorType, [("state", "int32"), ("substate", "int32"), ("errorMsg", "string")]),
    "MotorPositionTopic": (None, [("uu", "double"), ("enc", "double"), ("name", "string")]),
    # status topics II and III
    "MotorTopicUnion": (D.ParamMotorType, STATUS),
    "DrotTopicUnion": (D.ParamDrotType, STATUS + ANGLES + [("angle_on_sky", "double")]),
    "AdcTopicUnion": (D.ParamAdcType, STATUS + ANGLES),
    "PiezoTopicUnion": (D.ParamPiezoType, STATUS + [("bit1", "int32"), ("pos1", "double"), ("bit2", "int32"),
                                                    ("pos2", "double"), ("bit3", "int32"), ("pos3", "double")]),
    "ActuatorTopicUnion": (D.ParamActuatorType, STATUS),
    # motor base and piezo elements
    "BaseMotorDevice": (None, MOTOR),
    "PiezoBits": (None, [("bit1", "uint32"), ("bit2", "uint32"), ("bit3", "uint32")]),
    "PiezoUser": (None, [("pos1", "double"), ("pos2", "double"), ("pos3", "double")]),
    # shutter, modulator and lamp devices
    "ShutterDevice": (None, [("action", "ActionShutter")]),
    "ModulatorDevice": (None, [("action", "ActionModulator"), ("xfreq", "double"), ("yfreq", "double"),
                               ("xamp", "double"), ("yamp", "double"), ("axis1phase", "double"),
                               ("axis2phase", "double")]),
    "LampDevice": (None, [("intensity", "double"), ("time", "uint32"), ("action", "ActionLamp")]),
    "SwitchOnParams": (None, [("devname", "string"), ("intensity", "double"), ("time", "uint32")]),
    # actuator and motor devices
    "ActuatorDevice": (None, [("action", "ActionActuator")]),
    "MotorDevice": (None, MOTOR + [("action", "ActionMotor")]),
    "MoveAbsParams": (None, [("devname", "string"), ("position", "double")]),
    "MoveByNameParams": (None, [("devname", "string"), ("name", "string")]),
    # Drot device
    "DrotDevice": (None, MOTOR + [("mode", "ModeDrot"), ("offset", "double"), ("action", "ActionDrot")]),
    "StartTrackParams": (None, [("devname", "string"), ("mode", "ModeDrot")]),
    "TrackOffsetParams": (None, [("devname", "string"), ("offset", "double")]),
    # ADC and piezo devices
    "AdcDevice": (None, MOTOR + [("axis", "AxesAdc"), ("mode", "ModeAdc"), ("action", "ActionAdc")]),
    "PiezoDevice": (None, [("bit1", "uint32"), ("bit2", "uint32"), ("bit3", "uint32"), ("pos1", "double"),
                           ("pos2", "double"), ("pos3", "double"), ("action", "ActionPiezo")]),
    "SetTipTiltParams": (None, [("devname", "string"), ("tip", "double"), ("tilt", "double")]),
    # input/output elements
    "DigitalElem": (None, [("channel", "string"), ("value", "bool")]),
    "AnalogElem": (None, [("channel", "string"), ("value", "double")]),
    "IntegerElem": (None, [("channel", "string"), ("value", "int32")]),
    # input/output and multi-axis devices
    "IODevDevice": (None, [("digarray", "array:DigitalElem:30"), ("anlgarray", "array:AnalogElem:30"),
                           ("intarray", "array:IntegerElem:30"), ("action", "ActionIODev")]),
    "AxisSetup": (None, [("name", "string"), ("params", "type:BaseMotorDevice")]),
    "MAxisDevice": (None, [("action", "ActionMAxis"), ("name", "string"), ("axes", "array:AxisSetup:6"),
                           ("custom", "string")]),
    "MAtrkDevice": (None, [("action", "ActionMAtrk"), ("axes", "array:AxisSetup:6"), ("mode", "string"),
                           ("pos", "double"), ("name", "string"), ("unit", "MotorPosUnit"), ("offset", "double"),
                           ("custom", "string")]),
    # custom device and setup payload
    "CustomDevice": (None, [("parameters", "string")]),
    "SetCustomParams": (None, [("devname", "string"), ("parameters", "string")]),
    "DeviceUnion": (D.DeviceType, [("shutter", "type:ShutterDevice"), ("lamp", "type:LampDevice"),
                                   ("actuator", "type:ActuatorDevice"), ("motor", "type:MotorDevice"),
                                   ("drot", "type:DrotDevice"), ("adc", "type:AdcDevice"),
                                   ("maxis", "type:MAxisDevice"), ("matrk", "type:MAtrkDevice"),
                                   ("piezo", "type:PiezoDevice"), ("iodev", "type:IODevDevice"),
                                   ("modulator", "type:ModulatorDevice"), ("custom", "type:CustomDevice")]),
    "SetupElem": (None, [("id", "string"), ("device", "type:DeviceUnion")]),
}
UNIONS = {name: entry for name, entry in TYPES.items() if entry[0]}
# The key fields the interface description gives; the other types have none.
KEYS = {"MotorPositionTopic": ["name"], "BaseMotorDevice": ["name"], "SwitchOnParams": ["devname"],
        "MotorDevice": ["name"], "MoveAbsParams": ["devname"], "MoveByNameParams": ["devname"],
        "DrotDevice": ["name"], "StartTrackParams": ["devname"], "TrackOffsetParams": ["devname"],
        "AdcDevice": ["name"], "SetTipTiltParams": ["devname"], "DigitalElem": ["channel"],
        "AnalogElem": ["channel"], "IntegerElem": ["channel"], "AxisSetup": ["name"], "MAxisDevice": ["name"],
        "MAtrkDevice": ["name"], "SetCustomParams": ["devname"], "SetupElem": ["id"]}


@pytest.mark.parametrize("cls_name,field,kind", field_rows(TYPES))
def test_field_conversions(pux, cls_name, field, kind):
    check_field(pux, cls_name, field, kind)


@pytest.mark.parametrize("cls_name,field,kind", field_rows(UNIONS))
def test_union_branches(pux, cls_name, field, kind):
    check_branch(pux, cls_name, *TYPES[cls_name], field, kind)


@pytest.mark.parametrize("name", TYPES)
def test_round_trip(factory, uri, qos, name):
    check_round_trip(factory, uri, qos, name, *TYPES[name], TYPES)


@pytest.mark.parametrize("name", TYPES)
def test_registration_order(name):
    check_registration(name, *TYPES[name])


def test_units_register_in_turn():
    """The eight classes of each type in one block, the types in the order of the units."""
    names = [n for n in vars(D) if isinstance(getattr(D, n), type)]
    expected = [name + e for name in TYPES for e in [""] + ENDPOINTS]
    start = names.index(expected[0])
    assert names[start:start + len(expected)] == expected


def test_enumerations_of_the_discriminators():
    assert [len(enum.__members__) for enum, _ in UNIONS.values()] == [len(f) for _, f in UNIONS.values()]
    assert list(D.ParamAdcType.__members__)[-1] == "ADC_DELTA" and D.ADC_DELTA == 6
    assert (D.MotorPosUnit.ENC, D.MotorPosUnit.UU, D.MotorPosUnit.SI) == (0, 1, 2) and D.UU is D.MotorPosUnit.UU


@pytest.mark.parametrize("name", TYPES)
def test_clone_and_keys(pux, name):
    enum, fields = TYPES[name]
    keys = KEYS.get(name, [])

    # A structure gets every field, a union its last branch.
    given = [(f, k, sample_value(k, i, pux, TYPES)) for i, (f, k) in enumerate(fields)][-1 if enum else 0:]
    a = new_instance(pux, name)
    for field, _, value in given:
        write(a, field, value)
    copy = a.clone()
    assert type(copy) is getattr(D, name) and copy is not a
    assert all(equal(TYPES, k, read(copy, f), v, copy=True) for f, k, v in given)  # nested data copied too
    if enum:
        assert copy.getDiscriminator() == a.getDiscriminator()
    key = a.cloneKey()
    fresh = new_instance(pux, name)
    assert type(key) is type(a)
    for field, kind in fields[:1] if enum else fields:
        assert equal(TYPES, kind, read(key, field), read(a if field in keys else fresh, field), copy=True), field
    assert a.hasKey() is bool(keys) and key.hasKey() is bool(keys)
    assert a.keyEquals(copy) and a.keyEquals(key)
    if keys:
        write(copy, keys[0], "another")
        assert not a.keyEquals(copy)
    else:
        assert a.keyEquals(fresh)
    # The clone is an instance of its own.
    field, kind, value = given[0]
    changed = sample_value(kind, 50, pux, TYPES)
    write(copy, field, changed)
    assert equal(TYPES, kind, read(a, field), value)
    del a
    assert equal(TYPES, kind, read(copy, field), changed)
    # Another type, even one that shares the branches, is no instance of this one.
    names = list(TYPES)
    other = new_instance(pux, names[(names.index(name) + 1) % len(names)])
    with pytest.raises(TypeError, match="incompatible function arguments"):
        key.keyEquals(other)


@pytest.mark.parametrize("call", [
    lambda x, other: x.keyEquals(None),
    lambda x, other: x.keyEquals(other),
    lambda x, other: D.MotorPositionTopic.clone(None),
    lambda x, other: D.MotorPositionTopic.hasKey(None),
    lambda x, other: D.MotorPositionTopic.keyEquals(None, x),
    lambda x, other: x.setUu(1.0, 2.0),
    lambda x, other: x.setUu(value=1.0),
], ids=["keyEquals-None", "keyEquals-other-type", "clone-None", "hasKey-None", "self-None", "extra-arg",
        "keyword"])
def test_refused_arguments(pux, call):
    x = new_instance(pux, "MotorPositionTopic")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(x, new_instance(pux, "ShutterTopicUnion"))


def test_enumeration_values_are_typed():
    assert D.ShutterTopicUnion.getDiscriminator.__doc__ == (
        "getDiscriminator(self: ModDovra.Dovra.ShutterTopicUnion) -> ModDovra.Dovra.ParamShutterType\n\n"
        "Return discriminator\n")


def test_no_new_attributes(pux, shutter):
    for obj in [new_instance(pux, "ShutterTopicUnion"), shutter.publisher(), shutter.subscriber(), shutter.filter(),
                shutter.mrv()]:
        with pytest.raises(AttributeError):
            obj.extra = 1


@pytest.mark.parametrize("qualname,doc", [
    ("ShutterTopicUnion.getErrorMsg", "getErrorMsg(self: ModDovra.Dovra.ShutterTopicUnion) -> str\n\nReturn errorMsg\n"),
    ("LampTopicUnion.setTimeLeft",
     "setTimeLeft(self: ModDovra.Dovra.LampTopicUnion, arg0: int) -> None\n\nSet timeLeft\n"),
    ("ShutterTopicUnion.staticGetSubscriber",
     "staticGetSubscriber(arg0: rivederu.ZebFactory, arg1: rivederu.Uri, arg2: rivederu.PsQosList, "
     "arg3: Dict[str, str]) -> orv::pux::ps::Subscriber<dovra::ShutterTopicUnion>\n\n"
     "Factory method, returning new instance of the Subscriber\n"),
    ("ShutterTopicUnion.staticSubscribeAsync",
     "staticSubscribeAsync(arg0: orv::pux::ps::Subscriber<dovra::ShutterTopicUnion>, "
     "arg1: orv::pux::ps::DataEventFilter<dovra::ShutterTopicUnion>, "
     "arg2: Callable[[orv::pux::ps::Subscriber<dovra::ShutterTopicUnion>, "
     "orv::pux::ps::DataEvent<dovra::ShutterTopicUnion>], None]) -> rivederu.Subscription\n\n"
     "Subscribe to events asynchronously\n"),
    ("ShutterTopicUnion.staticMakeVector",
     "staticMakeVector() -> List[ModDovra.Dovra.ShutterTopicUnion]\n\nReturn new empty vector container for DataEntity\n"),
    ("ShutterTopicUnion._internalReadDa",
     "_internalReadDa(self: ModDovra.Dovra.ShutterTopicUnion, arg0: object, arg1: rivederu.SampleInfo) -> None\n\n"
     "read instance value trough DataAccess client\n"),
    ("ShutterTopicUnionInstancePublisher.publish",
     "publish(self: ModDovra.Dovra.ShutterTopicUnionInstancePublisher, arg0: ModDovra.Dovra.ShutterTopicUnion, "
     "arg1: datetime.timedelta) -> None\n\nPublish data instance or raise TimeoutException on timeout\n"),
    ("ShutterTopicUnionSubscriber.close", "close(self: ModDovra.Dovra.ShutterTopicUnionSubscriber) -> None\n"),
    ("ShutterTopicUnionMrvSubscriber.close",
     "close(self: ModDovra.Dovra.ShutterTopicUnionMrvSubscriber) -> None\n\n"
     "close MRV subscriber and release all resources\n"),
    ("ShutterTopicUnionSubscriber.readDataEvents",
     "readDataEvents(self: ModDovra.Dovra.ShutterTopicUnionSubscriber, "
     "arg0: ModDovra.Dovra.ShutterTopicUnionDataEventFilter, arg1: int, arg2: datetime.timedelta) -> "
     "List[ModDovra.Dovra.ShutterTopicUnionDataEvent]\n\nread data events\n"),
    ("ShutterTopicUnionDataEventFilter.getInstanceEvents",
     "getInstanceEvents(self: ModDovra.Dovra.ShutterTopicUnionDataEventFilter) -> Set[rivederu.InstanceEvent]\n\n"
     "Return Filter instance events\n"),
])
def test_docstrings(qualname, doc):
    cls, member = qualname.split(".")
    assert getattr(getattr(D, cls), member).__doc__ == doc


def test_property_docstrings():
    assert D.ShutterTopicUnionDataEvent.data.__doc__ == "Data property"
    assert D.ShutterTopicUnionDataEvent.sourceTimestamp.__doc__ == "SourceTimestamp property"
    assert D.ShutterTopicUnionDataEventFilter.instance.__doc__ == "Topic instance property"
    assert D.ShutterTopicUnionDataEventFilter.events.__doc__ == "Instance events property"


# Accessors of one union and one structure as the interface gives them: (method, docstring,
# signature text), "%" standing for the types that follow the table.
PIEZO_TOPIC = ([
    ("getDiscriminator", "Return discriminator", "({%}) -> %"),
    ("getState", "Return state", "({%}) -> int"),
    ("setState", "Set state", "({%}, {int}) -> None"),
    ("getSubstate", "Return substate", "({%}) -> int"),
    ("setSubstate", "Set substate", "({%}, {int}) -> None"),
    ("getLocal", "Return local", "({%}) -> bool"),
    ("setLocal", "Set local", "({%}, {bool}) -> None"),
    ("getErrorMsg", "Return errorMsg", "({%}) -> str"),
    ("setErrorMsg", "Set errorMsg", "({%}, {str}) -> None"),
    ("getBit1", "Return bit1", "({%}) -> int"),
    ("setBit1", "Set bit1", "({%}, {int}) -> None"),
    ("getPos1", "Return pos1", "({%}) -> float"),
    ("setPos1", "Set pos1", "({%}, {float}) -> None"),
    ("getBit2", "Return bit2", "({%}) -> int"),
    ("setBit2", "Set bit2", "({%}, {int}) -> None"),
    ("getPos2", "Return pos2", "({%}) -> float"),
    ("setPos2", "Set pos2", "({%}, {float}) -> None"),
    ("getBit3", "Return bit3", "({%}) -> int"),
    ("setBit3", "Set bit3", "({%}, {int}) -> None"),
    ("getPos3", "Return pos3", "({%}) -> float"),
    ("setPos3", "Set pos3", "({%}, {float}) -> None"),
], ["PiezoTopicUnion", "ParamPiezoType"])
BASE_MOTOR_DEVICE = ([
    ("getName", "Return name", "({%}) -> str"),
    ("setName", "Set name", "({%}, {str}) -> None"),
    ("getPos", "Return pos", "({%}) -> float"),
    ("setPos", "Set pos", "({%}, {float}) -> None"),
    ("getEnc", "Return enc", "({%}) -> int"),
    ("setEnc", "Set enc", "({%}, {int}) -> None"),
    ("getSpeed", "Return speed", "({%}) -> float"),
    ("setSpeed", "Set speed", "({%}, {float}) -> None"),
    ("getUnit", "Return unit", "({%}) -> %"),
    ("setUnit", "Set unit", "({%}, {%}) -> None"),
    ("getCustom", "Return custom", "({%}) -> str"),
    ("setCustom", "Set custom", "({%}, {str}) -> None"),
], ["BaseMotorDevice", "MotorPosUnit"])


def rendered(method, doc, signature, types):
    """The docstring pybind11 makes of a signature text: the first "%" stands for the
    class, any later one for the other type; the arguments are named self, arg0, arg1..."""
    first, other = ("ModDovra.Dovra." + t for t in types)
    text = signature.replace("%", first, 1).replace("%", other)
    arguments, result = re.fullmatch(r"\((.*)\) -> (.*)", text).groups()
    kinds = re.findall(r"\{([^}]*)\}", arguments)
    names = ["self"] + ["arg%d" % i for i in range(len(kinds) - 1)]
    return "%s(%s) -> %s\n\n%s\n" % (method, ", ".join("%s: %s" % p for p in zip(names, kinds)), result, doc)


@pytest.mark.parametrize("table", [PIEZO_TOPIC, BASE_MOTOR_DEVICE], ids=["union", "structure"])
def test_accessor_names_order_and_docstrings(table):
    methods, types = table
    cls = getattr(D, types[0])
    assert [n for n in vars(cls) if not n.startswith("_")][:len(methods)] == [m for m, _, _ in methods]
    for method, doc, signature in methods:
        assert getattr(cls, method).__doc__ == rendered(method, doc, signature, types)


@pytest.mark.parametrize("name", TYPES)
def test_pattern_members_read_alike_in_every_type(name):
    """Every member the pattern gives a type has the docstring and signature it has in any other
    type, but for the type's name."""
    model = "MotorPositionTopic"
    for suffix, member_names in [("", DATA_CLASS_COMMON)] + list(ENDPOINT_MEMBERS.items()):
        for member in member_names:
            expected = getattr(getattr(D, model + suffix), member).__doc__.replace(model, name)
            assert getattr(getattr(D, name + suffix), member).__doc__ == expected, (suffix, member)


@pytest.mark.parametrize("name", TYPES)
def test_docstrings_that_name_the_type(name):
    assert getattr(D, name + "InstancePublisher").createDataEntity.__doc__ == (
        "createDataEntity(self: ModDovra.Dovra.%sInstancePublisher) -> ModDovra.Dovra.%s\n\n"
        "Create new %s instance\n" % (name, name, name))
    assert getattr(D, name + "Publisher").createInstancePublisher.__doc__ == (
        "createInstancePublisher(self: ModDovra.Dovra.%sPublisher, arg0: ModDovra.Dovra.%s) -> "
        "ModDovra.Dovra.%sInstancePublisher\n\nCreate new instance of the Instance Publisher for %s\n"
        % (name, name, name, name))


def signature_type(kind):
    """How a signature names a field's Python type; an enumeration or a data class by its registered
    name, an array as a list of its element class."""
    scalar = {"int32": "int", "uint32": "int", "int64": "int", "double": "float", "bool": "bool", "string": "str"}
    ref = nested(kind)
    if ref:
        return ("List[ModDovra.Dovra.%s]" if ref[1] else "ModDovra.Dovra.%s") % ref[0]
    return scalar[kind] if kind in scalar else "ModDovra.Dovra." + kind


@pytest.mark.parametrize("name", TYPES)
def test_accessor_signatures(name):
    cls = getattr(D, name)
    enum, fields = TYPES[name]
    if enum:
        assert cls.getDiscriminator.__doc__ == (
            "getDiscriminator(self: ModDovra.Dovra.%s) -> ModDovra.Dovra.%s\n\nReturn discriminator\n"
            % (name, enum.__name__))
    for field, kind in fields:
        get, set_ = accessors(field)
        t = signature_type(kind)
        assert getattr(cls, get).__doc__ == "%s(self: ModDovra.Dovra.%s) -> %s\n\nReturn %s\n" % (get, name, t, field)
        assert getattr(cls, set_).__doc__ == (
            "%s(self: ModDovra.Dovra.%s, arg0: %s) -> None\n\nSet %s\n" % (set_, name, t, field))
        if nested(kind) and nested(kind)[1]:
            assert getattr(cls, get + "Shape").__doc__ == (
                "%sShape() -> Tuple[int]\n\nReturn dimensions of the array\n" % get)


# Types with fields of the same names and kinds, but no relation: each refuses the other's objects.
LOOK_ALIKES = [("MotorDevice", "BaseMotorDevice"), ("DrotDevice", "MotorDevice"), ("AdcDevice", "DrotDevice"),
               ("BaseMotorDevice", "AdcDevice"), ("PiezoDevice", "PiezoBits"), ("PiezoUser", "PiezoDevice"),
               ("DigitalElem", "AnalogElem"), ("IntegerElem", "DigitalElem"), ("MAxisDevice", "MAtrkDevice"),
               ("CustomDevice", "SetCustomParams")]


@pytest.mark.parametrize("a,b", LOOK_ALIKES, ids=["%s-%s" % p for p in LOOK_ALIKES])
def test_look_alike_types_are_unrelated(factory, uri, qos, pux, a, b):
    for this, that in [(a, b), (b, a)]:
        instance = new_instance(pux, that)
        shared = dict(TYPES[this][1]).keys() & dict(TYPES[that][1]).keys()
        assert shared
        for field in shared:
            with pytest.raises(TypeError, match="incompatible function arguments"):
                getattr(getattr(D, this), accessors(field)[0])(instance)
        publisher = Topic(getattr(D, this), factory, uri, qos).publisher()
        with pytest.raises(TypeError, match="incompatible function arguments"):
            publisher.publish(instance, NO_WAIT)
