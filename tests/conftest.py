import glob
import os
import subprocess
import sys

import pytest

import ModDovra

BUILD_PYTHON = os.path.dirname(ModDovra.__file__)


def pyenv_python(series):
    """The pyenv interpreter of a series ("3.11"), or None."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    found = sorted(glob.glob(os.path.join(root, "versions", series + ".*", "bin", "python" + series)))
    return found[-1] if found else None


def run_python(code, python=None, pythonpath=BUILD_PYTHON, timeout=60):
    """Runs code in a fresh interpreter; returns the completed process (text output)."""
    env = dict(os.environ, PYTHONPATH=pythonpath)
    return subprocess.run([python or sys.executable, "-c", code], env=env, capture_output=True,
                          text=True, timeout=timeout)


@pytest.fixture
def D():
    return ModDovra.Dovra


import datetime
import decimal
import itertools

import rivederu

_uris = itertools.count()

SECOND = datetime.timedelta(seconds=1)
NO_WAIT = datetime.timedelta(0)


@pytest.fixture
def factory():
    return rivederu.ZebFactory()


@pytest.fixture
def uri():
    """A URI that no other test uses."""
    return rivederu.Uri("loop://test/topic%d" % next(_uris))


@pytest.fixture
def qos():
    return rivederu.PsQosList()


class Topic:
    """Endpoints of one data type on one URI, made the way a user makes them."""

    def __init__(self, cls, factory, uri, qos):
        self.cls, self.factory, self.uri, self.qos = cls, factory, uri, qos

    def publisher(self, props=None):
        return self.cls.staticGetPublisher(self.factory, self.uri, self.qos, props or {})

    def subscriber(self, props=None, qos=None):
        return self.cls.staticGetSubscriber(self.factory, self.uri, qos or self.qos, props or {})

    def mrv(self, props=None):
        return self.cls.staticGetMrvSubscriber(self.factory, self.uri, self.qos, props or {})

    def filter(self):
        return self.cls.staticGetDataEventFilter()


@pytest.fixture
def motor(factory, uri, qos):
    return Topic(ModDovra.Dovra.MotorPositionTopic, factory, uri, qos)


@pytest.fixture
def shutter(factory, uri, qos):
    return Topic(ModDovra.Dovra.ShutterTopicUnion, factory, uri, qos)


def motor_sample(publisher, name, uu=0.0, enc=0.0):
    x = publisher.createDataEntity()
    x.setName(name)
    x.setUu(uu)
    x.setEnc(enc)
    return x


# --- data classes: the checks every data type's table of fields goes through ------------------
#
# A table maps each data class's name to (its discriminator's enumeration, or None for a
# structure; its fields as (name, kind) in accessor order). A union branch's discriminator
# value is its position.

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


class Index:
    """A number only through its integer index."""

    def __index__(self):
        return 7


class Floating:
    """A number only through its float conversion."""

    def __float__(self):
        return 2.5


_D = ModDovra.Dovra

# kind: ([(given, stored)], [refused]); the first accepted value is the one a refusal must leave.
CONVERSIONS = {
    "int32": ([(-2 ** 31, -2 ** 31), (2 ** 31 - 1, 2 ** 31 - 1), (True, 1), (Index(), 7),
               (decimal.Decimal("7.9"), 7)],
              [2 ** 31, -2 ** 31 - 1, 1.0, "1", None, b"1", decimal.Decimal(2 ** 31), []]),
    "uint32": ([(0, 0), (2 ** 32 - 1, 2 ** 32 - 1), (False, 0), (True, 1), (Index(), 7),
                (decimal.Decimal("7.9"), 7)],
               [-1, 2 ** 32, 2 ** 64, 1.0, 3.0, None, "0", decimal.Decimal(-1)]),
    "int64": ([(-2 ** 63, -2 ** 63), (2 ** 63 - 1, 2 ** 63 - 1), (True, 1), (Index(), 7),
               (decimal.Decimal("-7.9"), -7)],
              [2 ** 63, -2 ** 63 - 1, 1.0, "1", None, b"1", decimal.Decimal(2 ** 63)]),
    "bool": ([(True, True), (None, False), (2, True), (0.0, False), (1.5, True)],
             ["x", [], b"", object()]),
    "double": ([(3, 3.0), (1.5, 1.5), (-1.0, -1.0), (True, 1.0), (Index(), 7.0), (Floating(), 2.5),
                (float("inf"), float("inf")), (float("-inf"), float("-inf")), (float("nan"), float("nan")),
                (-0.0, -0.0), (decimal.Decimal("2.5"), 2.5)],
               ["1.0", None, 10 ** 400, [], object(), 1j, b"1"]),
    "string": ([("plain", "plain"), ("é ü ✓", "é ü ✓"), ("a\0b", "a\0b"), (b"bytes", "bytes"),
                (bytearray(b"ba"), "ba"), (type("Text", (str,), {})("sub"), "sub"), ("", "")],
               [None, 5, 1.0, "\ud800", ["x"], memoryview(b"x")]),
}


def is_enumeration(kind):
    """An enumeration field's kind is the name of its enumeration."""
    return hasattr(getattr(_D, kind, None), "__members__")


def conversions(kind):
    """(accepted, refused) for a kind, as in CONVERSIONS. An enumeration takes only its own values,
    also one that names no member; never its number, nor the same number of another enumeration."""
    if not is_enumeration(kind):
        return CONVERSIONS[kind]
    enum = getattr(_D, kind)
    first, *_, last = enum.__members__.values()
    unnamed = enum(len(enum.__members__) + 4)
    other = _D.DeviceType if enum is not _D.DeviceType else _D.ActionShutter
    subclassed = type("Sub" + kind, (enum,), {})(int(last))
    return ([(getattr(_D, first.name), first), (last, last), (unnamed, unnamed), (subclassed, last)],
            [int(last), True, 1.0, None, last.name, other(int(last))])


def sample_value(kind, position):
    """A value of the kind that a new instance does not hold, different for each field position."""
    if is_enumeration(kind):  # a new instance holds the first member
        members = list(getattr(_D, kind).__members__.values())[1:]
        return members[position % len(members)]
    return {"int32": -1000 - position, "uint32": 4000000000 + position, "int64": -2 ** 40 - position,
            "bool": True, "double": 0.25 + position, "string": "é✓%d" % position}[kind]


def same(value, expected):
    """Equal, of the same type, and (for floats) with the same sign of zero or NaN."""
    return type(value) is type(expected) and repr(value) == repr(expected)


def accessors(field):
    cap = field[0].upper() + field[1:]
    return "get" + cap, "set" + cap


def field_rows(table):
    """pytest parameters (class name, field, kind) for every field and branch of a table."""
    return [pytest.param(name, field, kind, id="%s.%s" % (name, field))
            for name, (_, fields) in table.items() for field, kind in fields]


@pytest.fixture
def pux(factory):
    return factory.getPux(rivederu.Uri("loop://test/entities"))


def new_instance(pux, cls_name):
    instance = getattr(_D, cls_name).staticCreateDataEntity(pux)
    assert type(instance) is getattr(_D, cls_name)
    return instance


def check_field(pux, cls_name, field, kind):
    """The accessor pair of one field: what its setter takes and refuses, what its getter returns."""
    instance = new_instance(pux, cls_name)
    get, set_ = accessors(field)
    accepted, refused = conversions(kind)
    for given, stored in accepted:
        assert getattr(instance, set_)(given) is None
        value = getattr(instance, get)()
        assert same(value, stored), (given, value)
        if is_enumeration(kind):  # a new object of the class each call, never the member itself
            assert value is not given and value is not getattr(instance, get)()
    getattr(instance, set_)(accepted[0][0])
    for bad in refused:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            getattr(instance, set_)(bad)
        assert same(getattr(instance, get)(), accepted[0][1])  # unchanged
    if kind == "string":  # stored unchanged, refused only when read back
        getattr(instance, set_)(b"caf\xe9")
        with pytest.raises(UnicodeDecodeError):
            getattr(instance, get)()
    cls = getattr(_D, cls_name)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(cls, get)(None)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(cls, set_)(None, accepted[0][0])


def check_branch(pux, cls_name, enum, fields, field, kind):
    """A union branch: its setter selects it, and every other branch is then inactive."""
    branches = [f for f, _ in fields]
    position = branches.index(field)
    instance = new_instance(pux, cls_name)
    get, set_ = accessors(field)
    getattr(instance, set_)(conversions(kind)[0][1][0])
    discriminator = instance.getDiscriminator()
    assert type(discriminator) is enum and discriminator == position
    assert discriminator is not instance.getDiscriminator()  # a new object each call
    assert discriminator == list(enum.__members__.values())[position]
    for other in branches:
        if other != field:
            with pytest.raises(rivederu.PuxException, match="not the active branch"):
                getattr(instance, accessors(other)[0])()


def members(cls):
    return [n for n in vars(cls) if not n.startswith("__")]


def check_registration(name, enum, fields):
    """The data class's accessors, then the pattern's members; the endpoint classes after it, in
    order; none of the eight classes with a docstring or a constructor."""
    accessor_block = (["getDiscriminator"] if enum else []) + [a for f, _ in fields for a in accessors(f)]
    assert members(getattr(_D, name)) == accessor_block + DATA_CLASS_COMMON
    for endpoint, expected in ENDPOINT_MEMBERS.items():
        assert members(getattr(_D, name + endpoint)) == expected
    module_names = list(vars(_D))
    order = [module_names.index(name + e) for e in [""] + ENDPOINTS]
    assert order == sorted(order)
    for cls in [getattr(_D, name + e) for e in [""] + ENDPOINTS]:
        assert cls.__doc__ is None and cls.__module__ == "ModDovra.Dovra"
        with pytest.raises(TypeError, match=r"^ModDovra\.Dovra\.%s: No constructor defined!$" % cls.__name__):
            cls()
        if cls.__name__ == name + "Publisher":
            assert cls.__bases__ == (getattr(_D, name + "InstancePublisher"),)
        else:
            assert len(cls.__bases__) == 1 and cls.__bases__[0].__module__ != "ModDovra.Dovra"


def check_round_trip(factory, uri, qos, name, enum, fields):
    """Publishes samples of one type and reads them back, field by field, checking on the way
    that every creation names this type to the middleware."""
    cls = getattr(_D, name)
    topic = Topic(cls, factory, uri, qos)
    pux = factory.getPux(uri)

    def created(kind, where=str(uri)):
        assert pux.creations()[-1][:4] == (kind, "dovra", name, where)

    sub = topic.subscriber()
    created("subscriber")
    mrv = topic.mrv()
    created("mrvsubscriber")
    pub = topic.publisher()
    created("publisher")
    assert type(cls.staticCreateDataEntity(pux)) is cls
    created("entity", "")
    client = rivederu.DataAccessClient(factory, uri)
    assert type(cls.staticCreateDataEntityDa(client)) is cls
    polled = topic.subscriber()
    events = []
    subscription = cls.staticSubscribe(polled, topic.filter(), lambda s, e: events.append(e))

    # A union holds one branch at a time: one sample per branch; a structure: one with every field.
    if enum:
        samples = [{f: sample_value(k, i)} for i, (f, k) in enumerate(fields)]
    else:
        samples = [{f: sample_value(k, i) for i, (f, k) in enumerate(fields)}]

    def check_sample(x, values):
        assert type(x) is cls
        if enum:
            assert x.getDiscriminator() == [f for f, _ in fields].index(next(iter(values)))
        for field, value in values.items():
            assert same(getattr(x, accessors(field)[0])(), value), field

    for values in samples:
        x = pub.createDataEntity()
        for field, value in values.items():
            getattr(x, accessors(field)[1])(value)
        pub.publish(x, SECOND)
    received = sub.read(0)
    assert len(received) == len(samples)
    for x, values in zip(received, samples):
        check_sample(x, values)
    assert polled.poll(0, NO_WAIT) == len(samples)
    assert [type(e) for e in events] == [getattr(_D, name + "DataEvent")] * len(samples)
    for event, values in zip(events, samples):
        check_sample(event.data, values)
    (latest,) = mrv.readMostRecent(NO_WAIT)  # one instance: every sample has the same key
    check_sample(latest, samples[-1])

    # Through data access: written, then read into an instance that holds only the key.
    latest._internalWriteDa(client)
    back = latest.cloneKey()
    info = rivederu.SampleInfo()
    back._internalReadDa(client, info)
    assert info.valid
    check_sample(back, samples[-1])
    del subscription
