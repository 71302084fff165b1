"""Calls that let the interpreter lock go while another Python thread changes or replaces what they
were given: the middleware works on a copy made before, and an output is filled after, so nothing
crashes and no value read or sent is torn."""
import itertools
import threading
import time

import pytest

import ModDovra
import rivederu
from conftest import NO_WAIT, SECOND
from service_support import Recorder, client, factory, serve  # noqa: F401

D = ModDovra.Dovra
T = D.MAxisDevice
SLOW = {"loop.latency": "1"}  # the middleware reads its arguments a little later: a wider window
CHURN_SECONDS = 0.3

_uris = itertools.count()
pux = factory.getPux(rivederu.Uri("loop://shared/entities"))


def motor(name):
    m = D.BaseMotorDevice.staticCreateDataEntity(pux)
    m.setName(name)
    return m


def axes(tag, count=3):
    made = []
    for _ in range(count):
        axis = D.AxisSetup.staticCreateDataEntity(pux)
        axis.setName(tag)
        axis.setParams(motor(tag))
        made.append(axis)
    return made


def device(tag, name="dev"):
    x = T.staticCreateDataEntity(pux)
    x.setName(name)
    x.setCustom(tag)
    x.setAxes(axes(tag))
    return x


def consistent(x, name="dev"):
    """Every axis of a device was set at once: one tag for all, each with its own motor's name."""
    got = x.getAxes()
    tags = {axis.getName() for axis in got}
    return (x.getName() == name and len(got) == 3 and len(tags) == 1
            and all(axis.getParams().getName() == axis.getName() for axis in got))


def churn_device(x):
    """One change of a device's nested data: the whole array, or one axis's motor."""
    tag = "t%d" % next(_uris)
    x.setAxes(axes(tag))
    for axis in x.getAxes():
        axis.setParams(motor(axis.getName()))


def churn_key(x):
    """The key's text replaced by an equal one: a torn read of it would find another instance."""
    x.setName("".join(["d", "ev"]))


class Churn:
    """Runs change() in another Python thread, again and again, while the test calls."""

    def __init__(self, change):
        self.change, self.stop, self.rounds = change, threading.Event(), 0
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.change()
            self.rounds += 1

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


def repeat(call):
    """Calls call() for a while; returns how many times."""
    deadline, count = time.monotonic() + CHURN_SECONDS, 0
    while time.monotonic() < deadline:
        call()
        count += 1
    return count


@pytest.fixture
def topic():
    uri, q = rivederu.Uri("loop://shared/t%d" % next(_uris)), rivederu.PsQosList()
    q.append(rivederu.HistoryQos(100000))
    sub = T.staticGetSubscriber(factory, uri, q, SLOW)
    pub = T.staticGetPublisher(factory, uri, q, SLOW)
    return sub, pub


@pytest.mark.parametrize("publish", [lambda pub, x: pub.publish(x, SECOND),
                                     lambda pub, x: pub.publishWithTimestamp(1.5, x, SECOND)],
                         ids=["publish", "publishWithTimestamp"])
def test_publish_while_the_sample_changes(topic, publish):
    sub, pub = topic
    x = device("first")
    with Churn(lambda: churn_device(x)) as churn:
        sent = repeat(lambda: publish(pub, x))
    received = sub.read(0)
    assert churn.rounds > 0 and len(received) == sent
    assert all(consistent(r) for r in received)


@pytest.mark.parametrize("read", [
    lambda sub, key: sub.readInstance(key),
    lambda sub, key: sub.loanedReadInstance(key).getData(),
], ids=["readInstance", "loanedReadInstance"])
def test_read_by_a_key_that_changes(topic, read):
    sub, pub = topic
    pub.publish(device("only"), SECOND)
    key = device("key")
    results = []
    with Churn(lambda: churn_key(key)):
        repeat(lambda: results.append(read(sub, key)))
    assert results and all(r is not None and consistent(r) for r in results)


def test_read_instance_value_into_an_output_others_read(topic):
    sub, pub = topic
    pub.publish(device("only"), SECOND)
    key, out = device("key"), device("out")
    seen = []

    def read_output():
        churn_key(key)
        seen.append(consistent(out))

    with Churn(read_output):
        found = []
        repeat(lambda: found.append(sub.readInstanceValue(key, out)))
    assert found and all(found) and all(seen) and consistent(out) and out.getCustom() == "only"


def test_read_data_events_with_a_filter_that_changes(topic):
    sub, pub = topic
    for name in ["dev", "other", "dev", "other"]:
        pub.publish(device("x", name), SECOND)
    f = T.staticGetDataEventFilter()
    f.instance = device("key")

    def change_filter():
        f.instance = device("key")
        f.events = {rivederu.InstanceEvent.NEW_INSTANCE, rivederu.InstanceEvent.NEW_DATA}

    events = []
    with Churn(change_filter):
        repeat(lambda: events.extend(sub.readDataEvents(f, 0, NO_WAIT)))
        pub.publish(device("x", "dev"), SECOND)
        events.extend(sub.readDataEvents(f, 0, NO_WAIT))
    assert events and all(e.data.getName() == "dev" for e in events)
    assert [x.getName() for x in sub.read(0)] == ["other", "other"]


def test_client_factory_while_the_qos_list_is_refilled():
    q = rivederu.RrQosList()

    def refill():
        q.clear()
        q.append(rivederu.ReplyTimeQos(5.0))
        q.append(rivederu.ReplyTimeQos(7.0))

    made = []
    with Churn(refill):
        repeat(lambda: made.append(D.AppCmds.AppCmdsSync.staticGetClient(
            factory, rivederu.Uri("loop://shared/client/S"), q, SLOW)))
    assert made and all(c is not None for c in made)


@pytest.mark.parametrize("client_kind", ["sync", "async"])
def test_commands_while_their_parameters_change(serve, client_kind):
    impl = Recorder()
    c = client(client_kind, serve("sync", impl).address, properties=SLOW)
    params = D.SetTipTiltParams.staticCreateDataEntity(pux)
    element = D.SetupElem.staticCreateDataEntity(pux)

    def change():
        tag = "p%d" % next(_uris)
        params.setDevname(tag)
        union = D.DeviceUnion.staticCreateDataEntity(pux)
        union.setMaxis(device(tag))
        element.setId(tag)
        element.setDevice(union)

    change()
    with Churn(change):
        def call():
            for result in (c.SetTipTilt(params), c.Setup([element, element])):
                if client_kind == "async":
                    result.get()
        repeat(call)
    assert impl.received
    for name, (argument,) in impl.received:
        if name == "SetTipTilt":
            assert argument.getDevname()[0] == "p" and argument.getDevname()[1:].isdigit()
        else:
            assert all(consistent(item.getDevice().getMaxis()) for item in argument)
