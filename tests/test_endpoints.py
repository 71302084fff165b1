"""Endpoint factories, publishers, subscribers, loans, events and filters."""
import datetime
import gc
import re

import pytest

import ModDovra
import rivederu
from conftest import NO_WAIT, SECOND, motor_sample

D = ModDovra.Dovra
ms = datetime.timedelta(milliseconds=1)


def last_creation(factory, uri):
    return factory.getPux(uri).creations()[-1]


# --- factories -------------------------------------------------------------------------------

@pytest.mark.parametrize("make,kind,cls", [
    ("subscriber", "subscriber", "Subscriber"),
    ("publisher", "publisher", "Publisher"),
    ("mrv", "mrvsubscriber", "MrvSubscriber"),
])
def test_factories_merge_properties_and_name_the_type(motor, factory, uri, make, kind, cls):
    pux = factory.getPux(uri)
    pux.setDefaultProperty("test.default", "d")
    pux.setDefaultProperty("test.replaced", "old")
    props = {"test.replaced": "new", "test.extra": "", "test.default2": "x"}
    endpoint = getattr(motor, make)(props)
    assert type(endpoint) is getattr(D, "MotorPositionTopic" + cls)
    got_kind, library, type_name, got_uri, merged = last_creation(factory, uri)
    assert (got_kind, library, type_name, got_uri) == (kind, "dovra", "MotorPositionTopic", str(uri))
    assert merged == dict(pux.getDefaultProperties(), **props)
    assert props == {"test.replaced": "new", "test.extra": "", "test.default2": "x"}  # not changed
    assert pux.getDefaultProperties()["test.replaced"] == "old"


def test_subclass_of_dict_is_accepted(motor):
    class Props(dict):
        pass
    assert motor.subscriber(Props(a="b")) is not None


@pytest.mark.parametrize("position,bad", [
    (0, None), (1, None), (2, None), (3, None),
    (0, 1), (1, "loop://x/y"), (2, []), (3, [("a", "b")]), (3, {"a": 1}), (3, {1: "a"}),
])
@pytest.mark.parametrize("function", ["staticGetSubscriber", "staticGetPublisher", "staticGetMrvSubscriber"])
def test_factories_refuse_bad_arguments(factory, uri, qos, function, position, bad):
    args = [factory, uri, qos, {}]
    args[position] = bad
    before = len(factory.getPux(uri).creations())
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(D.MotorPositionTopic, function)(*args)
    assert len(factory.getPux(uri).creations()) == before


@pytest.mark.parametrize("function", ["staticGetSubscriber", "staticGetPublisher", "staticGetMrvSubscriber"])
def test_factories_creation_outcomes(factory, uri, qos, function):
    make = getattr(D.ShutterTopicUnion, function)
    assert make(factory, uri, qos, {"loop.create": "none"}) is None
    with pytest.raises(rivederu.PuxException, match="^refused by test$"):
        make(factory, uri, qos, {"loop.fail": "refused by test"})
    # An unknown scheme has no middleware instance: a clear error, not a crash.
    with pytest.raises(RuntimeError, match="unknown scheme 'nowhere'"):
        make(factory, rivederu.Uri("nowhere://x/y"), qos, {})
    with pytest.raises(TypeError):
        make(factory, uri, qos, {}, {})
    with pytest.raises(TypeError):
        make(factory, uri, qos, properties={})


@pytest.mark.parametrize("depth", ["many", "-1", "+3", " 3", "3 ", "0", "000", "", "3x", "1.5", "1e3", "0x10",
                                   "18446744073709551616", "\u0663"],
                         ids=["word", "minus", "plus", "space-before", "space-after", "zero", "zeros", "empty",
                              "trailing-junk", "fraction", "exponent", "hex", "past-64-bits", "non-ascii-digit"])
@pytest.mark.parametrize("make", ["subscriber", "mrv"])
def test_bad_history_property_is_a_middleware_error(motor, make, depth):
    expected = "^property loop.history: a positive whole number expected, not '%s'$" % re.escape(depth)
    with pytest.raises(rivederu.PuxException, match=expected):
        getattr(motor, make)({"loop.history": depth})


def test_history_depth_from_the_property(motor):
    sub = motor.subscriber({"loop.history": "002"})
    pub = motor.publisher()
    for uu in range(4):
        pub.publish(motor_sample(pub, "h", float(uu)), SECOND)
    assert [x.getUu() for x in sub.read(0)] == [2.0, 3.0]


# --- publishing and reading ------------------------------------------------------------------

def test_publish_read_and_instances(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    for name, uu in [("m1", 1.0), ("m2", 2.0), ("m1", 3.0)]:
        pub.publish(motor_sample(pub, name, uu), SECOND)
    key = pub.createDataEntity()
    key.setName("m1")
    latest = sub.readInstance(key)
    assert latest.getUu() == 3.0
    again = sub.readInstance(key)  # each read is the reader's own: changing one changes no other
    assert again is not latest and again.getUu() == 3.0
    latest.setUu(9.0)
    assert sub.readInstance(key).getUu() == 3.0 and again.getUu() == 3.0
    out = sub.createDataEntity()
    alias = out
    assert sub.readInstanceValue(key, out) is True and alias.getUu() == 3.0
    key.setName("unknown")
    assert sub.readInstance(key) is None and sub.readInstanceValue(key, out) is False
    assert [x.getUu() for x in sub.read(2)] == [1.0, 2.0]
    assert [x.getUu() for x in sub.read(0)] == [3.0]
    assert sub.read(0) == []


def test_publisher_methods_act_on_the_publisher_part(motor, factory, uri):
    pub = motor.publisher()
    assert isinstance(pub, D.MotorPositionTopicInstancePublisher)
    assert pub.getPux() is not None and pub.getPux().getDefaultProperties() == factory.getPux(uri).getDefaultProperties()
    x = D.MotorPositionTopicInstancePublisher.createDataEntity(pub)
    assert type(x) is D.MotorPositionTopic
    sub = motor.subscriber()
    D.MotorPositionTopicInstancePublisher.publish(pub, motor_sample(pub, "p", 4.0), SECOND)
    assert sub.read(0)[0].getUu() == 4.0


def test_publish_with_timestamp_and_close(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    pub.publishWithTimestamp(5, motor_sample(pub, "t"), SECOND)
    f = motor.filter()
    (event,) = sub.readDataEvents(f, 0, NO_WAIT)
    assert event.sourceTimestamp == 5.0 and type(event.getSourceTimestamp()) is float
    pub.close()
    with pytest.raises(rivederu.PuxException, match="closed"):
        pub.publish(motor_sample(pub, "t"), SECOND)
    pub.close()  # again: no error of the binding's own


@pytest.mark.parametrize("timeout", [datetime.timedelta(microseconds=1500), datetime.timedelta(microseconds=-1500),
                                     0.0025, 2.9999, datetime.timedelta(days=1)])
def test_accepted_timeouts(motor, timeout):
    pub = motor.publisher()
    pub.publish(motor_sample(pub, "x"), timeout)


@pytest.mark.parametrize("timeout", [5, None, "1", float("inf"), float("nan"), 1e300,
                                     datetime.timedelta.max, datetime.timedelta.min],
                         ids=["int", "None", "str", "inf", "nan", "huge", "td-max", "td-min"])
def test_refused_timeouts(motor, timeout):
    sub = motor.subscriber()
    pub = motor.publisher()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        pub.publish(motor_sample(pub, "x"), timeout)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        sub.poll(0, timeout)
    assert sub.read(0) == []  # nothing was published


@pytest.mark.parametrize("call", [
    lambda pub, sub, x, s: pub.publish(None, SECOND),
    lambda pub, sub, x, s: pub.publish(s, SECOND),
    lambda pub, sub, x, s: D.MotorPositionTopicInstancePublisher.close(None),
    lambda pub, sub, x, s: D.MotorPositionTopicInstancePublisher.publish(None, x, SECOND),
    lambda pub, sub, x, s: pub.publishWithTimestamp(None, x, SECOND),
    lambda pub, sub, x, s: pub.publishWithTimestamp("now", x, SECOND),
    lambda pub, sub, x, s: pub.createInstancePublisher(None),
    lambda pub, sub, x, s: sub.readInstance(None),
    lambda pub, sub, x, s: sub.readInstanceValue(x, None),
    lambda pub, sub, x, s: sub.readInstanceValue(None, x),
    lambda pub, sub, x, s: sub.loanedReadInstance(None),
    lambda pub, sub, x, s: sub.readDataEvents(None, 0, NO_WAIT),
    lambda pub, sub, x, s: sub.read(-1),
    lambda pub, sub, x, s: sub.read(2.0),
    lambda pub, sub, x, s: sub.read(2 ** 64),
    lambda pub, sub, x, s: sub.poll(None, NO_WAIT),
    lambda pub, sub, x, s: D.MotorPositionTopicSubscriber.read(None, 0),
    lambda pub, sub, x, s: D.MotorPositionTopicSubscriber.close(None),
    lambda pub, sub, x, s: D.MotorPositionTopicMrvSubscriber.readMostRecent(None, NO_WAIT),
    lambda pub, sub, x, s: D.MotorPositionTopicSubscriber.read(pub, 0),
    lambda pub, sub, x, s: D.ShutterTopicUnionSubscriber.read(sub, 0),
], ids=lambda f: None)
def test_endpoints_refuse_none_and_wrong_types(motor, shutter, call):
    pub = motor.publisher()
    sub = motor.subscriber()
    x = motor_sample(pub, "k")
    s = shutter.publisher().createDataEntity()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(pub, sub, x, s)


def test_instance_publisher_publishes_and_disposes_its_instance(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    key = motor_sample(pub, "inst")
    ip = pub.createInstancePublisher(key)
    assert type(ip) is D.MotorPositionTopicInstancePublisher
    ip.publish(motor_sample(pub, "inst", 1.0), SECOND)
    with pytest.raises(rivederu.PuxException, match="another instance"):
        ip.publish(motor_sample(pub, "other"), SECOND)
    del pub  # an instance publisher does not need its publisher
    gc.collect()
    ip.close()
    first, disposed = sub.readDataEvents(motor.filter(), 0, NO_WAIT)
    assert (first.hasValidData(), first.state, first.event) == (
        True, rivederu.InstanceState.ALIVE, rivederu.InstanceEvent.NEW_INSTANCE)
    assert (disposed.hasValidData(), disposed.state, disposed.event) == (
        False, rivederu.InstanceState.DISPOSED, rivederu.InstanceEvent.INSTANCE_DISPOSED)
    assert disposed.data.getName() == "inst"


def test_event_members(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    pub.publish(motor_sample(pub, "e", 1.0), SECOND)
    pub.publish(motor_sample(pub, "e", 2.0), SECOND)
    e1, e2 = sub.readDataEvents(motor.filter(), 0, NO_WAIT)
    assert e1.event == rivederu.InstanceEvent.NEW_INSTANCE and e2.event == rivederu.InstanceEvent.NEW_DATA
    assert e1.getInstanceState() == e1.state and e1.getInstanceState() is not e1.getInstanceState()
    data = e2.data
    assert e2.getData() is data
    del e2
    gc.collect()
    assert data.getUu() == 2.0  # a data instance lives on without its event
    for attribute in ("data", "state", "event", "sourceTimestamp"):
        with pytest.raises(AttributeError):
            setattr(e1, attribute, None)
    with pytest.raises(AttributeError):
        del e1.sourceTimestamp


def test_loans(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    assert sub.loanedRead() is None
    pub.publish(motor_sample(pub, "l", 7.0), SECOND)
    # The view keeps its loan alive: the chained call is safe.
    view = sub.loanedRead().getData()
    gc.collect()
    assert view.getUu() == 7.0 and view.getName() == "l"
    copy = view.clone()
    key = motor_sample(pub, "l")
    loan = sub.loanedReadInstance(key)
    v1 = loan.getData()
    assert loan.getData() is v1
    loan.close()
    loan.close()
    assert loan.getData() is None
    assert v1.getUu() == 7.0  # a view taken before close stays readable
    del loan, v1, view
    gc.collect()
    assert copy.getUu() == 7.0
    key.setName("none")
    assert sub.loanedReadInstance(key) is None


def test_mrv_subscriber(motor):
    mrv = motor.mrv()
    assert mrv.readMostRecent(ms) == []
    pub = motor.publisher()
    for name, uu in [("a", 1.0), ("b", 2.0), ("a", 3.0)]:
        pub.publish(motor_sample(pub, name, uu), SECOND)
    assert sorted((x.getName(), x.getUu()) for x in mrv.readMostRecent(NO_WAIT)) == [("a", 3.0), ("b", 2.0)]
    mrv.close()
    mrv.close()
    with pytest.raises(rivederu.PuxException, match="closed"):
        mrv.readMostRecent(NO_WAIT)


def test_subscriber_close_then_reads_are_middleware_errors(motor):
    sub = motor.subscriber()
    sub.close()
    sub.close()
    with pytest.raises(rivederu.PuxException, match="closed"):
        sub.read(0)


def test_history_depth_from_qos(motor, qos):
    qos.append(rivederu.HistoryQos(2))
    sub = motor.subscriber(qos=qos)
    pub = motor.publisher()
    for uu in range(5):
        pub.publish(motor_sample(pub, "h", float(uu)), SECOND)
    assert [x.getUu() for x in sub.read(0)] == [3.0, 4.0]


def test_other_uris_and_types_do_not_mix(factory, qos):
    a = rivederu.Uri("loop://test/mix-a")
    sub_a = D.MotorPositionTopic.staticGetSubscriber(factory, a, qos, {})
    sub_b = D.MotorPositionTopic.staticGetSubscriber(factory, rivederu.Uri("loop://test/mix-b"), qos, {})
    sub_s = D.ShutterTopicUnion.staticGetSubscriber(factory, a, qos, {})
    pub = D.MotorPositionTopic.staticGetPublisher(factory, a, qos, {})
    pub.publish(motor_sample(pub, "x"), SECOND)
    assert len(sub_a.read(0)) == 1 and sub_b.read(0) == [] and sub_s.read(0) == []


def test_samples_are_copied_on_publish(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    x = motor_sample(pub, "c", 1.0)
    pub.publish(x, SECOND)
    x.setUu(9.0)
    (got,) = sub.read(0)
    assert got.getUu() == 1.0 and got is not x


@pytest.mark.parametrize("take", [
    lambda sub, mrv, key: sub.read(0)[0],
    lambda sub, mrv, key: sub.readInstance(key),
    lambda sub, mrv, key: sub.readDataEvents(type(key).staticGetDataEventFilter(), 0, NO_WAIT)[0].data,
    lambda sub, mrv, key: mrv.readMostRecent(NO_WAIT)[0],
], ids=["read", "readInstance", "event-data", "readMostRecent"])
def test_what_a_reader_gets_is_its_own(motor, take):
    """Changing a sample one has read changes nothing another read returns."""
    sub, mrv, pub = motor.subscriber(), motor.mrv(), motor.publisher()
    pub.publish(motor_sample(pub, "own", 1.0), SECOND)
    key = motor_sample(pub, "own")
    got = take(sub, mrv, key)
    got.setUu(9.0)
    assert sub.readInstance(key).getUu() == 1.0 and mrv.readMostRecent(NO_WAIT)[0].getUu() == 1.0
    events = []
    subscription = type(key).staticSubscribe(sub, motor.filter(), lambda s, e: events.append(e))
    pub.publish(motor_sample(pub, "own", 2.0), SECOND)
    sub.poll(0, NO_WAIT)
    events[0].data.setUu(8.0)
    assert events[0].getData().getUu() == 8.0 and sub.readInstance(key).getUu() == 2.0
    # A loan takes the sample the reader kept (no copy is made for it); the reader keeps a copy from
    # then on, so that changing the loan, which is allowed, changes no later read either.
    loan = sub.loanedReadInstance(key)
    loan.getData().setUu(7.0)
    assert loan.getData().getUu() == 7.0
    assert sub.readInstance(key).getUu() == 2.0 and sub.loanedReadInstance(key).getData().getUu() == 2.0
    del subscription


# --- data event filters ----------------------------------------------------------------------

def test_filter_members(motor):
    f = motor.filter()
    assert f.getInstance() is None and f.getInstanceState() == 2 and f.getInstanceEvents() == set()
    assert type(f.getInstanceState()) is rivederu.InstanceState
    x = motor.publisher().createDataEntity()
    g = f.setInstance(x)
    assert g is not f and type(g) is type(f)
    assert f.getInstance() is x and g.getInstance() is x
    h = g.setInstanceState(rivederu.InstanceState.ALIVE).setInstanceEvents(
        frozenset({rivederu.InstanceEvent.NEW_DATA}))
    assert (h.state, h.events, h.instance) == (rivederu.InstanceState.ALIVE, {rivederu.InstanceEvent.NEW_DATA}, x)
    assert f.state == 2  # copies are separate filters
    events = h.events
    events.add(rivederu.InstanceEvent.NEW_INSTANCE)
    assert h.getInstanceEvents() == {rivederu.InstanceEvent.NEW_DATA}
    h.events = set()
    h.instance = None
    assert h.events == set() and h.instance is None
    # The filter keeps its instance alive.
    f.instance = motor.publisher().createDataEntity()
    f.instance.setName("kept")
    gc.collect()
    assert f.instance.getName() == "kept"


@pytest.mark.parametrize("assign", [
    lambda f, s: setattr(f, "state", None),
    lambda f, s: setattr(f, "events", None),
    lambda f, s: setattr(f, "events", [rivederu.InstanceEvent.NEW_DATA]),
    lambda f, s: setattr(f, "events", {None}),
    lambda f, s: setattr(f, "events", {1}),
    lambda f, s: f.setInstanceState(2),
    lambda f, s: f.setInstance(s),
    lambda f, s: setattr(f, "instance", 1),
    lambda f, s: D.MotorPositionTopicDataEventFilter.getInstance(None),
    lambda f, s: D.ShutterTopicUnionDataEventFilter.getInstance(f),
], ids=lambda f: None)
def test_filter_refusals_leave_it_unchanged(motor, shutter, assign):
    f = motor.filter().setInstanceEvents({rivederu.InstanceEvent.NEW_DATA})
    with pytest.raises(TypeError, match="incompatible function arguments"):
        assign(f, shutter.publisher().createDataEntity())
    assert (f.state, f.events, f.instance) == (2, {rivederu.InstanceEvent.NEW_DATA}, None)


def test_read_data_events_by_filter(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    for name, uu in [("a", 1.0), ("b", 2.0), ("a", 3.0)]:
        pub.publish(motor_sample(pub, name, uu), SECOND)
    only_a = motor.filter().setInstance(motor_sample(pub, "a"))
    assert [e.data.getUu() for e in sub.readDataEvents(only_a, 1, NO_WAIT)] == [1.0]
    updates = motor.filter().setInstanceEvents({rivederu.InstanceEvent.NEW_DATA})
    assert [e.data.getUu() for e in sub.readDataEvents(updates, 0, NO_WAIT)] == [3.0]
    disposed = motor.filter().setInstanceState(rivederu.InstanceState.DISPOSED)
    assert sub.readDataEvents(disposed, 0, ms) == []
    assert [e.data.getUu() for e in sub.readDataEvents(motor.filter(), 0, NO_WAIT)] == [2.0]
