"""Subscriptions: Python callables called by the middleware, polled and on its own threads."""
import datetime
import gc
import sys
import threading
import time

import pytest

import ModDovra
import rivederu
from conftest import NO_WAIT, SECOND, Progress, motor_sample, reported_unraisable, run_python, wait_until

D = ModDovra.Dovra


def test_async_delivery_on_a_middleware_thread(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    got = []

    def handler(subscriber, event):
        got.append((subscriber is sub, event.data.getUu(), threading.current_thread() is threading.main_thread()))
        return "ignored"

    s = D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), handler)
    assert type(s) is rivederu.Subscription
    for uu in (1.0, 2.0):
        pub.publish(motor_sample(pub, "a", uu), SECOND)
    assert wait_until(lambda: len(got) == 2)
    assert got == [(True, 1.0, False), (True, 2.0, False)]


def test_notifier_and_filter(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    notified = []
    only_b = motor.filter().setInstance(motor_sample(pub, "b"))
    s = D.MotorPositionTopic.staticSubscribeAsyncNotifier(sub, only_b, lambda subscriber: notified.append(subscriber))
    for name in "abab":
        pub.publish(motor_sample(pub, name), SECOND)
    assert wait_until(lambda: len(notified) == 2)
    time.sleep(0.05)
    assert notified == [sub, sub] and notified[0] is sub
    del s


def test_polled_subscription(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    got = []
    s = D.MotorPositionTopic.staticSubscribe(sub, motor.filter(), lambda subscriber, event: got.append(event.data.getUu()))
    assert sub.poll(0, NO_WAIT) == 0
    for uu in (1.0, 2.0, 3.0):
        pub.publish(motor_sample(pub, "p", uu), SECOND)
    assert got == []  # nothing runs until poll
    assert sub.poll(2, NO_WAIT) == 2 and got == [1.0, 2.0]
    assert sub.poll(0, NO_WAIT) == 1 and got == [1.0, 2.0, 3.0]
    del s
    pub.publish(motor_sample(pub, "p", 4.0), SECOND)
    assert sub.poll(0, NO_WAIT) == 0


def test_poll_raises_the_handlers_exception(motor):
    sub = motor.subscriber()
    pub = motor.publisher()

    def handler(subscriber, event):
        raise KeyError("from handler")

    s = D.MotorPositionTopic.staticSubscribe(sub, motor.filter(), handler)
    pub.publish(motor_sample(pub, "x"), SECOND)
    with pytest.raises(KeyError, match="from handler"):
        sub.poll(0, NO_WAIT)
    del s


def test_async_handler_raising_is_reported_and_delivery_goes_on(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    calls = []

    def handler(subscriber, event):
        calls.append(event.data.getUu())
        if len(calls) == 1:
            raise ValueError("first delivery fails")

    with reported_unraisable() as unraisable:
        s = D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), handler)
        pub.publish(motor_sample(pub, "x", 1.0), SECOND)
        pub.publish(motor_sample(pub, "x", 2.0), SECOND)
        assert wait_until(lambda: len(calls) == 2)
        assert wait_until(lambda: len(unraisable) == 1)
        del s
    assert unraisable[0].exc_type is ValueError and "first delivery fails" in str(unraisable[0].exc_value)


def test_callable_that_takes_no_arguments(motor):
    sub = motor.subscriber()
    pub = motor.publisher()
    with reported_unraisable() as unraisable:
        s = D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), lambda: None)
        pub.publish(motor_sample(pub, "x"), SECOND)
        assert wait_until(lambda: len(unraisable) == 1)
        del s
    assert unraisable[0].exc_type is TypeError


@pytest.mark.parametrize("function", ["staticSubscribe", "staticSubscribeAsync", "staticSubscribeAsyncNotifier"])
@pytest.mark.parametrize("position,bad", [(0, None), (1, None), (2, None), (2, 5), (0, "other-type"),
                                          (1, "other-type")])
def test_subscribe_refuses_bad_arguments(motor, shutter, function, position, bad):
    args = [motor.subscriber(), motor.filter(), lambda *a: None]
    if bad == "other-type":
        bad = [shutter.subscriber(), shutter.filter()][position]
    args[position] = bad
    with pytest.raises(TypeError, match="incompatible function arguments"):
        getattr(D.MotorPositionTopic, function)(*args)


def test_handler_keeps_its_event_and_subscriber(motor):
    """What a handler stores stays valid after the handler returns."""
    kept = []
    sub = motor.subscriber()
    pub = motor.publisher()
    s = D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), lambda su, ev: kept.append((su, ev)))
    pub.publish(motor_sample(pub, "k", 5.0), SECOND)
    assert wait_until(lambda: kept)
    del s, sub
    gc.collect()
    subscriber, event = kept[0]
    assert event.data.getUu() == 5.0 and event.hasValidData() and event.state == rivederu.InstanceState.ALIVE
    assert subscriber.read(0)[0].getUu() == 5.0


def test_subscription_keeps_a_bound_method_alive_until_dropped(motor):
    sub = motor.subscriber()
    pub = motor.publisher()

    class Sink:
        def __init__(self):
            self.got = []

        def on_event(self, subscriber, event):
            self.got.append(event.data.getUu())

    sink = Sink()
    gone = threading.Event()
    import weakref
    ref = weakref.ref(sink, lambda r: gone.set())
    s = D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), sink.on_event)
    del sink
    gc.collect()
    pub.publish(motor_sample(pub, "b", 1.0), SECOND)
    assert wait_until(lambda: ref() is not None and ref().got == [1.0])
    del s
    assert wait_until(lambda: gc.collect() is not None and gone.is_set())


def test_dropping_endpoints_while_deliveries_run(motor):
    """Subscriptions, subscribers and publishers go away while another thread publishes."""
    stop = threading.Event()
    errors = []

    def publish_loop():
        pub = motor.publisher()
        try:
            while not stop.is_set():
                pub.publish(motor_sample(pub, "d", 1.0), SECOND)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    publishers = [threading.Thread(target=publish_loop) for _ in range(2)]
    for t in publishers:
        t.start()
    try:
        for _ in range(30):
            sub = motor.subscriber()
            seen = []
            subs = [D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), lambda su, ev: seen.append(ev.data))
                    for _ in range(3)]
            notifier = D.MotorPositionTopic.staticSubscribeAsyncNotifier(sub, motor.filter(), lambda su: su.createDataEntity())
            polled = D.MotorPositionTopic.staticSubscribe(sub, motor.filter(), lambda su, ev: None)
            sub.poll(5, NO_WAIT)
            time.sleep(0.002)
            if _ % 2:
                sub.close()
            del subs, notifier, polled, sub
        gc.collect()
    finally:
        stop.set()
        for t in publishers:
            t.join()
    assert errors == []


def test_blocking_calls_release_the_interpreter_lock(motor):
    """While one thread waits in the middleware, another Python thread keeps running; the wait
    lasts its whole timeout (its clock starts inside the call, after this one)."""
    sub = motor.subscriber()
    mrv = motor.mrv()
    wait = 0.3
    for call in (lambda: sub.poll(0, wait), lambda: sub.readDataEvents(motor.filter(), 0, wait),
                 lambda: mrv.readMostRecent(wait)):
        progress = Progress()
        ticks = progress.during(call)
        assert progress.elapsed >= wait, "returned after %.3f s" % progress.elapsed
        assert ticks >= 10, "%d ticks in %.3f s" % (ticks, progress.elapsed)


def test_handler_runs_while_main_thread_holds_python(motor):
    """Deliveries wait for the interpreter lock, then run, while Python code keeps running."""
    sub = motor.subscriber()
    pub = motor.publisher()
    got = []
    s = D.MotorPositionTopic.staticSubscribeAsync(sub, motor.filter(), lambda su, ev: got.append(ev.data.getUu()))
    for i in range(200):
        pub.publish(motor_sample(pub, "x", float(i)), SECOND)
        sum(range(1000))  # busy Python work between publishes
    assert wait_until(lambda: len(got) >= 64)
    assert got == sorted(got)
    del s


EXIT_WITH_LIVE_SUBSCRIPTIONS = """
import datetime, threading, time, ModDovra, rivederu
D = ModDovra.Dovra
f, q = rivederu.ZebFactory(), rivederu.PsQosList()
u = rivederu.Uri("loop://exit/live")
sub = D.MotorPositionTopic.staticGetSubscriber(f, u, q, {})
pub = D.MotorPositionTopic.staticGetPublisher(f, u, q, {})
count = [0]
def handler(s, e):
    count[0] += 1
    time.sleep(0.001)
subs = [D.MotorPositionTopic.staticSubscribeAsync(sub, D.MotorPositionTopic.staticGetDataEventFilter(), handler) for _ in range(4)]
note = D.MotorPositionTopic.staticSubscribeAsyncNotifier(sub, D.MotorPositionTopic.staticGetDataEventFilter(), lambda s: None)
def spam():
    while True:
        x = pub.createDataEntity(); x.setName("n")
        pub.publish(x, datetime.timedelta(seconds=1))
threading.Thread(target=spam, daemon=True).start()
time.sleep(0.2)
print("leaving", count[0] > 0)
"""


def test_interpreter_exit_with_live_subscriptions():
    out = run_python(EXIT_WITH_LIVE_SUBSCRIPTIONS, timeout=30)
    assert (out.returncode, out.stdout) == (0, "leaving True\n"), out.stderr
    assert "Fatal" not in out.stderr and "Traceback" not in out.stderr


# A daemon thread waits in the middleware with the interpreter lock released; a sample that a
# module's teardown publishes wakes it while the interpreter is finalizing. It may not run
# Python then, nor stop the process.
EXIT_WHILE_WAITING = """
import datetime, os, sys, threading, time, types, ModDovra, rivederu
D = ModDovra.Dovra
T = D.{type}
f, q = rivederu.ZebFactory(), rivederu.PsQosList()
u = rivederu.Uri("loop://exit/waiting")
sub, mrv = T.staticGetSubscriber(f, u, q, {{}}), T.staticGetMrvSubscriber(f, u, q, {{}})
pub = T.staticGetPublisher(f, u, q, {{}})
polled = T.staticSubscribe(sub, T.staticGetDataEventFilter(), lambda s, e: os.write(1, b"handler\\n"))
waiting = threading.Event()

def wait():
    waiting.set()
    {wait}
    os.write(1, b"returned\\n")

threading.Thread(target=wait, daemon=True).start()
waiting.wait()
time.sleep(0.05)

class WakeAtTeardown:
    def __del__(self):
        pub.publish(pub.createDataEntity(), datetime.timedelta(seconds=1))
        os.write(1, b"published\\n")
        time.sleep(0.2)

# A module's contents go while the interpreter finalizes, after the daemon threads are cut off.
sys.modules["holder"] = holder = types.ModuleType("holder")
holder.wake = WakeAtTeardown()
del holder
print("leaving", flush=True)
"""


@pytest.mark.parametrize("type_name,wait", [
    ("PiezoUser", "sub.readDataEvents(T.staticGetDataEventFilter(), 0, datetime.timedelta(seconds=30))"),
    ("BaseMotorDevice", "sub.poll(0, datetime.timedelta(seconds=30))"),
    ("DrotTopicUnion", "mrv.readMostRecent(datetime.timedelta(seconds=30))"),
], ids=["readDataEvents", "poll-with-handler", "readMostRecent"])
def test_interpreter_exit_while_a_thread_waits_in_the_middleware(type_name, wait):
    out = run_python(EXIT_WHILE_WAITING.format(type=type_name, wait=wait), timeout=30)
    assert (out.returncode, out.stdout, out.stderr) == (0, "leaving\npublished\n", "")


SLOW = {"loop.latency": "300"}  # each operation of these endpoints takes 300 ms in the middleware


@pytest.mark.parametrize("name,released", [
    ("staticGetSubscriber", False), ("staticGetPublisher", False), ("staticGetMrvSubscriber", False),
    ("publish", True), ("publishWithTimestamp", True), ("read", True), ("readInstance", True),
    ("readInstanceValue", True), ("loanedRead", True), ("loanedReadInstance", True),
    ("Subscriber.close", False), ("MrvSubscriber.close", False),
])
def test_which_calls_let_other_threads_run(motor, name, released):
    pub, sub, mrv = motor.publisher(SLOW), motor.subscriber(SLOW), motor.mrv(SLOW)
    x = motor_sample(pub, "slow")
    calls = {
        "staticGetSubscriber": lambda: motor.subscriber(SLOW),
        "staticGetPublisher": lambda: motor.publisher(SLOW),
        "staticGetMrvSubscriber": lambda: motor.mrv(SLOW),
        "publish": lambda: pub.publish(x, SECOND),
        "publishWithTimestamp": lambda: pub.publishWithTimestamp(1.0, x, SECOND),
        "read": lambda: sub.read(0),
        "readInstance": lambda: sub.readInstance(x),
        "readInstanceValue": lambda: sub.readInstanceValue(x, x.clone()),
        "loanedRead": lambda: sub.loanedRead(),
        "loanedReadInstance": lambda: sub.loanedReadInstance(x),
        "Subscriber.close": lambda: sub.close(),
        "MrvSubscriber.close": lambda: mrv.close(),
    }
    ticks = Progress().during(calls[name])
    if released:
        assert ticks >= 10, ticks
    else:
        assert ticks <= 2, ticks


# Timeouts that milliseconds hold but the clock's nanoseconds do not (from about 106,752 days on),
# and one just short of that, which the clock may or may not reach from now: all wait without limit.
@pytest.mark.parametrize("timeout", [datetime.timedelta(days=106751), datetime.timedelta(days=106752),
                                     datetime.timedelta(days=10 ** 7), 9.2e15],
                         ids=["near-the-clock-end", "past-the-clock-end", "days", "seconds"])
@pytest.mark.parametrize("name", ["poll", "readDataEvents", "readMostRecent"])
def test_waits_too_long_for_the_clock_have_no_limit(motor, name, timeout):
    sub, mrv, pub = motor.subscriber(), motor.mrv(), motor.publisher()
    handled = []
    s = D.MotorPositionTopic.staticSubscribe(sub, motor.filter(), lambda _, event: handled.append(event.data.getUu()))
    wait = {
        "poll": lambda: sub.poll(0, timeout),
        "readDataEvents": lambda: [e.data.getUu() for e in sub.readDataEvents(motor.filter(), 0, timeout)],
        "readMostRecent": lambda: [x.getUu() for x in mrv.readMostRecent(timeout)],
    }[name]
    result = []
    waiter = threading.Thread(target=lambda: result.append(wait()), daemon=True)
    waiter.start()
    time.sleep(0.3)
    assert waiter.is_alive() and result == []  # still waiting, not returned empty at once
    pub.publish(motor_sample(pub, "w", 5.0), SECOND)
    waiter.join(5)
    assert not waiter.is_alive()
    assert result == ([1] if name == "poll" else [[5.0]])
    assert handled == ([5.0] if name == "poll" else [])
    del s
