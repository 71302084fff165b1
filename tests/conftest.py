import concurrent.futures
import contextlib
import glob
import os
import subprocess
import sys
import threading
import time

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


# The cores this process may run on: no more fresh interpreters than these run at once, so that
# a scenario's own waits are not spent queueing for a core behind its siblings.
CORES = len(os.sched_getaffinity(0))
# Under the sanitizers, which the build's `make sanitize` preloads.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
# A sanitized interpreter, with the child it forks and the threads of both, carries more than one
# core, and its end grows costlier with every other ending beside it (on 8 cores, 8 at once: over
# three times as long as 4 at once), for no more done in the same time. So half as many there.
SCENARIOS_AT_ONCE = max(2, CORES // 2) if SANITIZED else CORES


def run_once(code, timeout):
    """Runs code in a fresh interpreter, ended after `timeout` seconds from its own start;
    returns (status, stdout, stderr)."""
    env = dict(os.environ, PYTHONPATH=BUILD_PYTHON)
    process = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        err += "[ended: still running %g s after it started]\n" % timeout
    return process.returncode, out, err


# Code that a fresh interpreter runs before anything imports the modules: two of Python's exit
# handlers around the ones that the import registers, where the middleware stops its threads and
# waits for them. `exit_work_done(seconds)`, which the program defines, is then called with how
# long that took. A bound on it judges the modules' part of an exit; the interpreter's teardown
# and the system's end of the process around it are the machine's, and slow on a busy one.
EXIT_WORK = """
import atexit as _atexit, time as _time
_exit_work_began = []
_atexit.register(lambda: exit_work_done(_time.monotonic() - _exit_work_began[0]))  # runs last
import ModDovra, rivederu
_atexit.register(lambda: _exit_work_began.append(_time.monotonic()))  # runs first
"""


def run_many(code, times, timeout=120):
    """Runs code in `times` fresh interpreters, as many at once as SCENARIOS_AT_ONCE;
    returns (status, stdout, stderr) of each, in order."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(times, SCENARIOS_AT_ONCE))) as pool:
        return list(pool.map(lambda _: run_once(code, timeout), range(times)))


@pytest.fixture
def D():
    return ModDovra.Dovra


import datetime
import decimal
import gc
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
# structure; its fields as (name, kind) in accessor order). A kind is a value kind of
# CONVERSIONS, "type:X" for a field holding an instance of the data class X, or "array:X:N" for
# a list of them whose declared length is N. A union branch's discriminator value is the
# enumeration's member named like the branch in capitals where there is one, else the member at
# the branch's position.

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


def nested(kind):
    """(data class name, declared length or None) of an array or nested kind; None for a value kind."""
    base, _, rest = kind.partition(":")
    if base == "type":
        return rest, None
    if base == "array":
        name, length = rest.split(":")
        return name, int(length)
    return None


def branch_value(enum, fields, field):
    """The discriminator that selecting a union's branch gives."""
    members = enum.__members__
    return members.get(field.upper(), list(members.values())[[f for f, _ in fields].index(field)])


def sample_value(kind, position, pux=None, types=None):
    """A value of the kind that a new instance does not hold, different for each field position.
    Nested instances are made through pux and filled from the types table; an array holds an
    empty reference between two instances."""
    ref = nested(kind)
    if ref and ref[1] is None:
        return filled(pux, types, ref[0], position)
    if ref:
        return [filled(pux, types, ref[0], position), None, filled(pux, types, ref[0], position + 1)]
    if is_enumeration(kind):  # a new instance holds the first member
        members = list(getattr(_D, kind).__members__.values())[1:]
        return members[position % len(members)]
    return {"int32": -1000 - position, "uint32": 4000000000 + position, "int64": -2 ** 40 - position,
            "bool": True, "double": 0.25 + position, "string": "é✓%d" % position}[kind]


def filled(pux, types, name, position):
    """A new instance with sample values in every field (a union: in the branch at `position`)."""
    instance = new_instance(pux, name)
    enum, fields = types[name]
    for i, (field, kind) in enumerate(fields):
        if not enum or i == position % len(fields):
            write(instance, field, sample_value(kind, position + i, pux, types))
    return instance


def same(value, expected):
    """Equal, of the same type, and (for floats) with the same sign of zero or NaN."""
    return type(value) is type(expected) and repr(value) == repr(expected)


def equal(types, kind, value, expected, copy=False):
    """Values of a kind equal field by field, nested data included; with `copy`, no nested
    instance of `value` is one of `expected` (a deep copy; both are held meanwhile)."""
    ref = nested(kind)
    if not ref:
        return same(value, expected)
    name, length = ref
    if length is not None:
        return (type(value) is list and len(value) == len(expected)
                and all(equal(types, "type:" + name, v, e, copy) for v, e in zip(value, expected)))
    if expected is None or value is None:
        return value is expected
    if type(value) is not getattr(_D, name) or (copy and value is expected):
        return False
    enum, fields = types[name]
    if enum:
        if value.getDiscriminator() != expected.getDiscriminator():
            return False
        active = [(f, k) for f, k in fields if branch_value(enum, fields, f) == value.getDiscriminator()]
        fields = active
    return all(equal(types, k, read(value, f), read(expected, f), copy) for f, k in fields)


def accessors(field):
    cap = field[0].upper() + field[1:]
    return "get" + cap, "set" + cap


def read(instance, field):
    return getattr(instance, accessors(field)[0])()


def write(instance, field, value):
    return getattr(instance, accessors(field)[1])(value)


def field_members(field, kind):
    """The members of a field in registration order: an array's shape function after its setter."""
    ref = nested(kind)
    return list(accessors(field)) + ([accessors(field)[0] + "Shape"] if ref and ref[1] else [])


def other_class(name):
    """A data class of the first units that is not `name`."""
    return "ShutterTopicUnion" if name == "MotorPositionTopic" else "MotorPositionTopic"


def a_value(pux, kind):
    """Any value that a setter of the kind accepts."""
    ref = nested(kind)
    if not ref:
        return conversions(kind)[0][1][0]
    return new_instance(pux, ref[0]) if ref[1] is None else [new_instance(pux, ref[0])]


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
    ref = nested(kind)
    if ref and ref[1] is None:
        return check_nested_field(pux, cls_name, field, ref[0])
    if ref:
        return check_array_field(pux, cls_name, field, *ref)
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


def check_nested_field(pux, cls_name, field, name):
    """A field holding an instance of another data class: the very instance set (the type library
    keeps what it is given), shared and never copied; None an empty reference; what was read
    outlives its owner."""
    cls = getattr(_D, cls_name)
    owner = new_instance(pux, cls_name)
    value = new_instance(pux, name)
    assert write(owner, field, value) is None
    assert read(owner, field) is value
    for bad in [new_instance(pux, other_class(name)), 1, "x", b"x", [value]]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            write(owner, field, bad)
        assert read(owner, field) is value
    assert write(owner, field, None) is None
    assert read(owner, field) is None
    write(owner, field, value)
    del value
    gc.collect()
    got = read(owner, field)  # a new object over the instance the owner keeps
    assert type(got) is getattr(_D, name) and read(owner, field) is got
    del owner
    gc.collect()
    assert type(got.clone()) is type(got)
    for call in [lambda: getattr(cls, accessors(field)[0])(None), lambda: getattr(cls, accessors(field)[1])(None, got)]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()


def check_array_field(pux, cls_name, field, name, length):
    """An array field: a new list on each read whose items are the elements themselves; a setter
    that takes any sequence but text, of any length, None items as empty references; the
    declared length from a static shape function."""
    cls = getattr(_D, cls_name)
    get, set_ = accessors(field)
    owner = new_instance(pux, cls_name)
    items = [new_instance(pux, name) for _ in range(length + 1)]

    def holds(expected):
        got = read(owner, field)
        assert type(got) is list and len(got) == len(expected)
        assert all(g is e for g, e in zip(got, expected))
        return got

    for given in [items, tuple(items[:length - 1]), [], [items[0], None, items[0]], [None] * length]:
        assert write(owner, field, given) is None
        holds(list(given))
        assert getattr(cls, get + "Shape")() == (length,) and getattr(owner, get + "Shape")() == (length,)
    write(owner, field, items[:2])
    first = holds(items[:2])
    assert holds(items[:2]) is not first
    first[0] = None
    first.append(items[2])
    holds(items[:2])  # the list read is not the array

    class Unreadable:
        def __len__(self):
            return 2

        def __getitem__(self, index):
            if index:
                raise LookupError("item %d" % index)
            return items[0]

    class Unsized(Unreadable):
        def __len__(self):
            raise ValueError("no length")

    class Boundless(Unreadable):
        def __len__(self):
            return 2 ** 62  # more elements than a vector can hold

    for bad in ["ab", b"ab", bytearray(b"ab"), None, items[0], iter(items), (x for x in items), set(items[:1]),
                {items[0]: 1}, [items[0], new_instance(pux, other_class(name))], [items[0], 1]]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            write(owner, field, bad)
        holds(items[:2])
    for bad, error in [(Unreadable(), LookupError), (Unsized(), ValueError), (Boundless(), ValueError)]:
        with pytest.raises(error):
            write(owner, field, bad)
        holds(items[:2])
    # The elements live as long as anyone holds them.
    write(owner, field, [new_instance(pux, name)])
    gc.collect()
    (kept,) = read(owner, field)
    del owner, items, first
    gc.collect()
    assert type(kept.clone()) is type(kept)
    for call in [lambda: getattr(cls, get)(None), lambda: getattr(cls, set_)(None, []),
                 lambda: getattr(cls, get + "Shape")(kept)]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call()
    assert type(getattr(cls, get + "Shape")()) is tuple


def check_branch(pux, cls_name, enum, fields, field, kind):
    """A union branch: its setter selects it, and every other branch is then inactive."""
    branches = [f for f, _ in fields]
    instance = new_instance(pux, cls_name)
    write(instance, field, a_value(pux, kind))
    discriminator = instance.getDiscriminator()
    assert type(discriminator) is enum and discriminator == branch_value(enum, fields, field)
    assert discriminator is not instance.getDiscriminator()  # a new object each call
    for other in branches:
        if other != field:
            with pytest.raises(rivederu.PuxException, match="not the active branch"):
                getattr(instance, accessors(other)[0])()


def members(cls):
    return [n for n in vars(cls) if not n.startswith("__")]


def check_registration(name, enum, fields):
    """The data class's accessors, then the pattern's members; the endpoint classes after it, in
    order; none of the eight classes with a docstring or a constructor."""
    accessor_block = (["getDiscriminator"] if enum else []) + [a for f, k in fields for a in field_members(f, k)]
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


def check_round_trip(factory, uri, qos, name, enum, fields, types):
    """Publishes samples of one type and reads them back, field by field (nested data copied,
    never shared), also in place into an instance that held other values, checking on the way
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
    kinds = dict(fields)
    if enum:
        samples = [{f: sample_value(k, i, pux, types)} for i, (f, k) in enumerate(fields)]
    else:
        samples = [{f: sample_value(k, i, pux, types) for i, (f, k) in enumerate(fields)}]

    def check_sample(x, values):
        assert type(x) is cls
        if enum:
            assert x.getDiscriminator() == branch_value(enum, fields, next(iter(values)))
        for field, value in values.items():
            assert equal(types, kinds[field], read(x, field), value, copy=True), field

    for position, values in enumerate(samples):
        x = pub.createDataEntity()
        for field, value in values.items():
            getattr(x, accessors(field)[1])(value)
        pub.publish(x, SECOND)
        # Read in place into an instance holding other values (of a union: another branch).
        out = filled(pux, types, name, position + 1)
        assert sub.readInstanceValue(x, out) is True
        check_sample(out, values)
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


# Waiting and watching from Python, shared by the suites.


def wait_until(predicate, seconds=5.0):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


class Progress:
    """Counts in a Python thread: tells whether other Python threads ran during a call."""

    def __init__(self):
        self.ticks = []
        self.elapsed = None  # how long the call took, once it has run
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            self.ticks.append(time.monotonic())
            time.sleep(0.001)

    def during(self, call):
        """Runs call() and returns how many ticks fell inside it, well away from its edges.
        Meanwhile no thread is made to give the interpreter lock up (a switch interval longer than
        the call), so a tick inside the call means that the call let the lock go, never that this
        thread was made to let it go while a busy machine kept the counter from the core."""
        self._thread.start()
        time.sleep(0.02)
        previous = sys.getswitchinterval()
        sys.setswitchinterval(5.0)
        try:
            # Two ticks after the change: the counter asks for the lock under the new interval.
            counted = len(self.ticks)
            while len(self.ticks) < counted + 2:
                time.sleep(0.001)
            start = time.monotonic()
            try:
                call()
            finally:
                end = time.monotonic()
        finally:
            sys.setswitchinterval(previous)
            self._stop.set()
            self._thread.join()
        margin = 0.05
        self.elapsed = end - start
        ticks = sum(1 for t in self.ticks if start + margin < t < end - margin)
        print("Progress: %d ticks inside a call of %.3f s" % (ticks, self.elapsed))
        return ticks


@contextlib.contextmanager
def reported_unraisable():
    """What the middleware reports as unraisable, the way Python reports thread-callback errors.
    Installed inside the test: the test runner sets its own hook when a test starts."""
    seen = []
    previous = sys.unraisablehook
    sys.unraisablehook = seen.append
    try:
        yield seen
    finally:
        sys.unraisablehook = previous
