"""The hot methods (field accessors, publish, publishWithTimestamp, read, readInstance, poll) look
and behave like every other method of the module: the same kind of object with the same
attributes, and each argument converted as many times as pybind11's own methods convert it."""
import datetime
import inspect
import re
import types

import pytest

import ModDovra
import rivederu
from conftest import NO_WAIT, SECOND, Floating, Index, Topic, new_instance
from service_support import client, fresh_base

D = ModDovra.Dovra

# (class, methods with the direct path, a method of the same class that pybind11 registered)
HOT = [
    ("MotorPositionTopic", ["getUu", "setUu", "getName", "setName", "getEnc", "setEnc"], "clone"),
    ("LampDevice", ["getTime", "setTime", "setAction"], "clone"),
    ("IODevDevice", ["getDigarray", "setDigarray"], "clone"),
    ("MAxisDevice", ["getAxes", "setAxes"], "clone"),
    ("MotorPositionTopicInstancePublisher", ["publish", "publishWithTimestamp"], "createDataEntity"),
    ("MotorPositionTopicSubscriber", ["read", "readInstance", "poll"], "createDataEntity"),
]
HOT_ROWS = [pytest.param(cls, name, ref, id="%s.%s" % (cls, name)) for cls, names, ref in HOT for name in names]


@pytest.fixture
def objects(pux, factory, uri, qos):
    """An object of each class of HOT."""
    topic = Topic(D.MotorPositionTopic, factory, uri, qos)
    made = {name: new_instance(pux, name) for name in ["MotorPositionTopic", "LampDevice", "IODevDevice",
                                                         "MAxisDevice"]}
    made["MotorPositionTopicInstancePublisher"] = topic.publisher()
    made["MotorPositionTopicSubscriber"] = topic.subscriber()
    return made


def renamed(text, ref, name):
    return None if text is None else re.sub(r"\b%s\b" % ref, name, text)


@pytest.mark.parametrize("cls_name,name,ref", HOT_ROWS)
def test_hot_methods_are_the_runtimes_kind(objects, cls_name, name, ref):
    cls = getattr(D, cls_name)
    method, other = vars(cls)[name], vars(cls)[ref]
    assert type(method) is type(other)
    assert type(method.__func__) is type(other.__func__)
    assert type(method.__func__.__self__) is type(other.__func__.__self__)
    for attribute in ["__module__", "__qualname__", "__text_signature__"]:
        for hot, plain in [(method, other), (method.__func__, other.__func__)]:
            assert getattr(hot, attribute) == renamed(getattr(plain, attribute), ref, name), attribute
    assert method.__name__ == method.__func__.__name__ == name
    # pybind11's docstring: the signature, then the description.
    assert method.__doc__ == method.__func__.__doc__
    assert re.fullmatch(r"%s\(self: ModDovra\.Dovra\.%s[,)].*\n\n.+\n" % (name, cls_name), method.__doc__)

    # Through the class and through an object.
    assert type(getattr(cls, name)) is type(getattr(cls, ref))
    obj = objects[cls_name]
    bound, plain = getattr(obj, name), getattr(obj, ref)
    assert type(bound) is type(plain) is types.MethodType
    assert bound.__self__ is obj and bound.__func__ is method.__func__
    assert inspect.isbuiltin(bound.__func__) and inspect.isroutine(bound)
    kinds = {a.name: a.kind for a in inspect.classify_class_attrs(cls)}
    assert kinds[name] == kinds[ref]


def test_every_method_of_the_module_is_of_one_kind():
    """Tools that walk the classes (help, stub generators) meet one kind of method."""
    kinds, selves, seen = set(), set(), set()

    def walk(scope):
        for name, value in vars(scope).items():
            if isinstance(value, types.ModuleType) or (isinstance(value, type) and value not in seen
                                                       and value.__module__.startswith("ModDovra")):
                seen.add(value)
                walk(value)
            elif isinstance(scope, type) and not issubclass(scope, BaseException) and (
                    type(value).__name__ == "instancemethod"
                    or callable(value) and not name.startswith("__") and not isinstance(value, (type, staticmethod))):
                kinds.add(type(value))
                function = value.__func__
                selves.add(type(function.__self__))
                assert value.__module__ == function.__module__ == scope.__module__, (scope, name)
                assert value.__qualname__ == function.__qualname__
                assert value.__qualname__.startswith("PyCapsule.")
    walk(D)
    assert len(seen) > 300 and kinds == {type(vars(D.MotorPositionTopic)["clone"])} and len(selves) == 1


# --- conversions ---------------------------------------------------------------------------------


class Counted:
    """What a conversion hook gives (an exception is raised), with the number of calls to it."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def give(self):
        self.calls += 1
        if isinstance(self.value, Exception):
            raise self.value
        return self.value


class CountedIndex(Counted, Index):
    __index__ = Counted.give


class CountedFloat(Counted, Floating):
    __float__ = Counted.give


class CountedBool(Counted):
    __bool__ = Counted.give


class CountedSeconds(float):
    """A float of seconds whose float conversion, were it used, would be counted."""
    calls = 0

    def __float__(self):
        type(self).calls += 1
        return float.__float__(self)


class Sequence:
    """A sequence that logs its reads; an item may be a function of how often it was read."""

    def __init__(self, items):
        self.items, self.reads = items, []

    def __len__(self):
        self.reads.append("len")
        return len(self.items)

    def __getitem__(self, index):
        self.reads.append(index)
        if index >= len(self.items):
            raise IndexError(index)
        item = self.items[index]
        return item(self.reads.count(index)) if callable(item) and not isinstance(item, type) else item


def outcome(call, hook):
    try:
        call(hook)
        return "accepted"
    except TypeError as error:
        assert re.match(r"\w+\(\): incompatible (function|constructor) arguments", str(error))
        return "refused"


def counted(hook):
    return hook.reads if isinstance(hook, Sequence) else type(hook).calls if isinstance(hook, CountedSeconds) \
        else hook.calls


@pytest.fixture
def calls(pux, motor):
    """Calls by name: each takes the counted argument; pybind11's own methods ("rt:" names)
    take an argument of the same C++ kind."""
    x = new_instance(pux, "MotorPositionTopic")
    lamp, union = new_instance(pux, "LampDevice"), new_instance(pux, "ShutterTopicUnion")
    device, axes = new_instance(pux, "BaseMotorDevice"), new_instance(pux, "MAxisDevice")
    pub, sub, mrv = motor.publisher(), motor.subscriber(), motor.mrv()
    qos_list, commands = rivederu.PsQosList(), client("sync", fresh_base() + "/AppCmds")
    return {
        "setTime": lamp.setTime,  # uint32
        "rt:enumeration": D.ActionLamp,  # its value is a uint32
        "setState": union.setState,  # int32
        "setEnc": device.setEnc,  # int64
        "rt:insert": lambda i: qos_list.insert(i, rivederu.HistoryQos(1)),  # a signed 64-bit index
        "read": sub.read,  # unsigned long
        "poll-count": lambda n: sub.poll(n, NO_WAIT),
        "rt:readDataEvents": lambda n: sub.readDataEvents(motor.filter(), n, NO_WAIT),
        "setUu": x.setUu,  # double
        "setPos": device.setPos,
        "publishWithTimestamp": lambda t: pub.publishWithTimestamp(t, x, SECOND),
        "setLocal": union.setLocal,  # bool
        "poll-timeout": lambda t: sub.poll(0, t),  # milliseconds
        "publish": lambda t: pub.publish(x, t),
        "rt:readMostRecent": mrv.readMostRecent,
        "setAxes": axes.setAxes,  # a list of shared instances
        "rt:Setup": commands.Setup,
    }


def axis(pux):
    return new_instance(pux, "AxisSetup")


# (the direct method, pybind11's method taking the same kind or None, a hook, the count that one
# conversion by pybind11 makes where no pybind11 method takes the kind)
COUNTS = [
    pytest.param("setTime", "rt:enumeration", lambda: CountedIndex(2 ** 32), None, id="uint32-out-of-range"),
    pytest.param("setTime", "rt:enumeration", lambda: CountedIndex(5), None, id="uint32"),
    pytest.param("setState", "rt:insert", lambda: CountedIndex(2 ** 64), None, id="int32-out-of-range"),
    pytest.param("setEnc", "rt:insert", lambda: CountedIndex(2 ** 64), None, id="int64-out-of-range"),
    pytest.param("setEnc", "rt:insert", lambda: CountedIndex(0), None, id="int64"),
    pytest.param("read", "rt:readDataEvents", lambda: CountedIndex(2 ** 64), None, id="count-out-of-range"),
    pytest.param("poll-count", "rt:readDataEvents", lambda: CountedIndex(3), None, id="count"),
    # A failed float conversion is tried once more by the built-in float().
    pytest.param("setUu", None, lambda: CountedFloat("2.5"), 2, id="double-refused"),
    pytest.param("setPos", None, lambda: CountedFloat(2.5), 1, id="double"),
    pytest.param("publishWithTimestamp", None, lambda: CountedFloat(None), 2, id="timestamp-refused"),
    pytest.param("publishWithTimestamp", None, lambda: CountedFloat(1.5), 1, id="timestamp"),
    pytest.param("setLocal", None, lambda: CountedBool(ValueError("no truth")), 1, id="bool-refused"),
    pytest.param("setLocal", None, lambda: CountedBool(True), 1, id="bool"),
    pytest.param("poll-timeout", "rt:readMostRecent", lambda: CountedSeconds(0.0), None, id="timeout"),
    pytest.param("publish", "rt:readMostRecent", lambda: CountedSeconds(1.0), None, id="publish-timeout"),
]


@pytest.mark.parametrize("direct,runtime,hook,once", COUNTS)
def test_arguments_are_converted_as_the_runtime_converts_them(calls, direct, runtime, hook, once):
    CountedSeconds.calls = 0
    given = hook()
    result = outcome(calls[direct], given)
    count = counted(given)
    if runtime is None:
        assert count == once
        return
    CountedSeconds.calls = 0
    reference = hook()
    assert (result, count) == (outcome(calls[runtime], reference), counted(reference))


@pytest.mark.parametrize("items", [
    lambda elem: [elem, 1, elem],
    lambda elem: [elem, "x"],
    # An item that would be accepted only when read again.
    lambda elem: [elem, lambda reads: elem if reads > 1 else 1],
], ids=["refused-item", "refused-last", "changes-between-reads"])
def test_refused_sequences_are_read_once_first_to_last(pux, calls, items):
    axes = new_instance(pux, "MAxisDevice")
    kept = axis(pux)
    axes.setAxes([kept])
    given = Sequence(items(axis(pux)))
    assert outcome(axes.setAxes, given) == "refused"
    assert [read for read in given.reads if read != "len"] == [0, 1]  # up to the refused item
    got = axes.getAxes()
    assert len(got) == 1 and got[0] is kept
    # pybind11's own method taking a list of shared instances reads the same way.
    reference = Sequence(items(new_instance(pux, "SetupElem")))
    assert outcome(calls["rt:Setup"], reference) == "refused"
    assert reference.reads == given.reads


def test_accepted_sequence_is_read_once(pux):
    axes = new_instance(pux, "MAxisDevice")
    elements = [axis(pux), None, axis(pux)]
    given = Sequence(elements)
    axes.setAxes(given)
    assert [read for read in given.reads if read != "len"] == [0, 1, 2]
    assert [a is e for a, e in zip(axes.getAxes(), elements)] == [True, True, True]


@pytest.mark.parametrize("call", [
    lambda x, method: method(x, value=1.0),
    lambda x, method: method(x, x, value=1.0),
    lambda x, method: method(),
], ids=["keyword", "argument-and-keyword", "no-self"])
def test_calls_with_keywords_or_without_self_reach_the_runtime_as_made(pux, call):
    """Refused with pybind11's words, keywords named: the same as by a method it registered."""
    x = new_instance(pux, "MotorPositionTopic")
    messages = []
    for method in [D.MotorPositionTopic.setUu, D.MotorPositionTopic.keyEquals]:
        with pytest.raises(TypeError) as refused:
            call(x, method)
        messages.append(str(refused.value).rpartition("Invoked with:")[2])
    assert messages[0] == messages[1]


def test_timedelta_subclass_is_taken_as_the_runtime_takes_it(motor):
    class Delta(datetime.timedelta):
        pass

    pub, sub = motor.publisher(), motor.subscriber()
    x = pub.createDataEntity()
    pub.publish(x, Delta(seconds=1))
    assert sub.poll(0, Delta(0)) == 0 and len(sub.read(0)) == 1
