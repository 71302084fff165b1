"""The data classes of the status topics: accessors, conversions, clones, keys, class shape."""
import pytest

import ModDovra
import rivederu

D = ModDovra.Dovra

# (class, field, kind) for every field and branch; a union's discriminator value is the position.
FIELDS = [
    ("ShutterTopicUnion", "state", "int32"), ("ShutterTopicUnion", "substate", "int32"),
    ("ShutterTopicUnion", "local", "bool"), ("ShutterTopicUnion", "errorMsg", "string"),
    ("LampTopicUnion", "state", "int32"), ("LampTopicUnion", "substate", "int32"),
    ("LampTopicUnion", "local", "bool"), ("LampTopicUnion", "errorMsg", "string"),
    ("LampTopicUnion", "intensity", "double"), ("LampTopicUnion", "timeLeft", "uint32"),
    ("SensorTopicUnion", "state", "int32"), ("SensorTopicUnion", "substate", "int32"),
    ("SensorTopicUnion", "errorMsg", "string"),
    ("MotorPositionTopic", "uu", "double"), ("MotorPositionTopic", "enc", "double"),
    ("MotorPositionTopic", "name", "string"),
]
UNIONS = {"ShutterTopicUnion": D.ParamShutterType, "LampTopicUnion": D.ParamLampType,
          "SensorTopicUnion": D.ParamSensorType}


class Index:
    def __index__(self):
        return 7


# kind: ([(given, stored)], [refused])
CONVERSIONS = {
    "int32": ([(-2 ** 31, -2 ** 31), (2 ** 31 - 1, 2 ** 31 - 1), (True, 1), (Index(), 7)],
              [2 ** 31, -2 ** 31 - 1, 1.0, "1", None, b"1"]),
    "uint32": ([(0, 0), (2 ** 32 - 1, 2 ** 32 - 1), (False, 0)],
               [-1, 2 ** 32, 1.0, None, "0"]),
    "bool": ([(True, True), (None, False), (2, True), (0.0, False), (1.5, True)],
             ["x", [], b"", object()]),
    "double": ([(3, 3.0), (1.5, 1.5), (float("inf"), float("inf")), (-0.0, -0.0)],
               ["1.0", None, 10 ** 400, []]),
    "string": ([("plain", "plain"), ("é ü ✓", "é ü ✓"), ("a\0b", "a\0b"), (b"bytes", "bytes"),
                (bytearray(b"ba"), "ba")],
               [None, 5, "\ud800", ["x"]]),
}


@pytest.fixture
def pux(factory):
    return factory.getPux(rivederu.Uri("loop://test/entities"))


def new(pux, cls_name):
    instance = getattr(D, cls_name).staticCreateDataEntity(pux)
    assert type(instance) is getattr(D, cls_name)
    return instance


def accessors(field):
    cap = field[0].upper() + field[1:]
    return "get" + cap, "set" + cap


@pytest.mark.parametrize("cls_name,field,kind", FIELDS, ids=["%s.%s" % f[:2] for f in FIELDS])
def test_field_conversions(pux, cls_name, field, kind):
    instance = new(pux, cls_name)
    get, set_ = accessors(field)
    accepted, refused = CONVERSIONS[kind]
    for given, stored in accepted:
        assert getattr(instance, set_)(given) is None
        value = getattr(instance, get)()
        assert value == stored and type(value) is type(stored)
        if kind == "double":
            assert str(value) == str(stored)  # keeps the sign of zero
    getattr(instance, set_)(accepted[0][0])
    for bad in refused:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            getattr(instance, set_)(bad)
        assert getattr(instance, get)() == accepted[0][1]  # unchanged
    with pytest.raises(TypeError):
        getattr(getattr(D, cls_name), get)(None)
    with pytest.raises(TypeError):
        getattr(getattr(D, cls_name), set_)(None, accepted[0][0])


@pytest.mark.parametrize("cls_name,field,kind", [f for f in FIELDS if f[0] in UNIONS],
                         ids=["%s.%s" % f[:2] for f in FIELDS if f[0] in UNIONS])
def test_union_branches(pux, cls_name, field, kind):
    enum = UNIONS[cls_name]
    fields = [f for c, f, _ in FIELDS if c == cls_name]
    position = fields.index(field)
    instance = new(pux, cls_name)
    get, set_ = accessors(field)
    getattr(instance, set_)(CONVERSIONS[kind][0][1][0])
    discriminator = instance.getDiscriminator()
    assert type(discriminator) is enum and discriminator == position
    assert discriminator is not instance.getDiscriminator()  # a new object each call
    assert discriminator == list(enum.__members__.values())[position]
    for other in fields:
        if other != field:
            with pytest.raises(rivederu.PuxException, match="not the active branch"):
                getattr(instance, accessors(other)[0])()


def test_union_and_structure_shapes():
    assert not hasattr(D.MotorPositionTopic, "getDiscriminator")
    assert not hasattr(D.SensorTopicUnion, "getLocal")
    for name in ("ShutterTopicUnion", "SensorTopicUnion"):
        assert not hasattr(getattr(D, name), "getTimeLeft") and not hasattr(getattr(D, name), "setIntensity")


def test_undecodable_text_is_stored_and_refused_on_read(pux):
    x = new(pux, "MotorPositionTopic")
    x.setName(b"caf\xe9")
    with pytest.raises(UnicodeDecodeError):
        x.getName()
    x.setName("back")
    assert x.getName() == "back"


def test_clone_and_keys(pux):
    a = new(pux, "MotorPositionTopic")
    a.setName("m1")
    a.setUu(1.5)
    b = a.clone()
    assert type(b) is D.MotorPositionTopic and b is not a
    b.setUu(2.5)
    assert (a.getUu(), b.getUu(), b.getName()) == (1.5, 2.5, "m1")
    k = a.cloneKey()
    assert (k.getName(), k.getUu()) == ("m1", 0.0)
    assert a.hasKey() and a.keyEquals(b) and a.keyEquals(k)
    b.setName("m2")
    assert not a.keyEquals(b)
    # Unions carry no key.
    s = new(pux, "ShutterTopicUnion")
    assert not s.hasKey() and s.keyEquals(new(pux, "ShutterTopicUnion"))
    del a  # a clone owns its own instance
    assert b.getUu() == 2.5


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
    x = new(pux, "MotorPositionTopic")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(x, new(pux, "ShutterTopicUnion"))


def test_enumeration_values_are_typed():
    assert D.ShutterTopicUnion.getDiscriminator.__doc__ == (
        "getDiscriminator(self: ModDovra.Dovra.ShutterTopicUnion) -> ModDovra.Dovra.ParamShutterType\n\n"
        "Return discriminator\n")


ENDPOINTS = ["InstancePublisher", "Publisher", "DataEvent", "DataEventFilter", "LoanedDataEntity", "Subscriber",
             "MrvSubscriber"]
DATA_CLASS_COMMON = ["clone", "cloneKey", "keyEquals", "hasKey", "_internalReadDa", "_internalWriteDa",
                     "staticGetSubscriber", "staticGetPublisher", "staticGetMrvSubscriber",
                     "staticGetDataEventFilter", "staticCreateDataEntity", "staticCreateDataEntityDa",
                     "staticMakeVector", "staticSubscribe", "staticSubscribeAsync", "staticSubscribeAsyncNotifier"]
ENDPOINT_MEMBERS = {
    "InstancePublisher": ["createDataEntity", "close", "publish", "publishWithTimestamp", "getPux"],
    "Publisher": ["createInstancePublisher"],
    "DataEvent": ["hasValidData", "getInstanceState", "getInstanceEvent", "getData", "getSourceTimestamp",
                  "data", "event", "state", "sourceTimestamp"],
    "DataEventFilter": ["setInstance", "setInstanceState", "setInstanceEvents", "getInstance",
                        "getInstanceState", "getInstanceEvents", "instance", "state", "events"],
    "LoanedDataEntity": ["getData", "close"],
    "Subscriber": ["close", "createDataEntity", "read", "readInstance", "readInstanceValue", "loanedRead",
                   "loanedReadInstance", "readDataEvents", "poll"],
    "MrvSubscriber": ["close", "readMostRecent"],
}


def members(cls):
    return [n for n in vars(cls) if not n.startswith("__")]


@pytest.mark.parametrize("name", ["ShutterTopicUnion", "LampTopicUnion", "SensorTopicUnion", "MotorPositionTopic"])
def test_registration_order(name):
    fields = [f for c, f, _ in FIELDS if c == name]
    accessor_block = (["getDiscriminator"] if name in UNIONS else []) + [a for f in fields for a in accessors(f)]
    assert members(getattr(D, name)) == accessor_block + DATA_CLASS_COMMON
    for endpoint, expected in ENDPOINT_MEMBERS.items():
        assert members(getattr(D, name + endpoint)) == expected
    module_names = list(vars(D))
    order = [module_names.index(name + e) for e in [""] + ENDPOINTS]
    assert order == sorted(order)


def test_class_shapes():
    for name in ["ShutterTopicUnion", "MotorPositionTopic"]:
        for cls in [getattr(D, name)] + [getattr(D, name + e) for e in ENDPOINTS]:
            assert cls.__doc__ is None and cls.__module__ == "ModDovra.Dovra"
            with pytest.raises(TypeError, match=r"^ModDovra\.Dovra\.%s: No constructor defined!$" % cls.__name__):
                cls()
            base = cls.__bases__[0]
            if cls.__name__.endswith("Publisher") and not cls.__name__.endswith("InstancePublisher"):
                assert base is getattr(D, name + "InstancePublisher")
            else:
                assert cls.__bases__ == (base,) and base.__module__ != "ModDovra.Dovra"


def test_no_new_attributes(pux, shutter):
    for obj in [new(pux, "ShutterTopicUnion"), shutter.publisher(), shutter.subscriber(), shutter.filter(),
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
    ("MotorPositionTopicInstancePublisher.createDataEntity",
     "createDataEntity(self: ModDovra.Dovra.MotorPositionTopicInstancePublisher) -> "
     "ModDovra.Dovra.MotorPositionTopic\n\nCreate new MotorPositionTopic instance\n"),
    ("MotorPositionTopicPublisher.createInstancePublisher",
     "createInstancePublisher(self: ModDovra.Dovra.MotorPositionTopicPublisher, arg0: ModDovra.Dovra.MotorPositionTopic)"
     " -> ModDovra.Dovra.MotorPositionTopicInstancePublisher\n\n"
     "Create new instance of the Instance Publisher for MotorPositionTopic\n"),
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
