"""What a program has dropped is gone, cycles through native objects included. The usual way to
write a monitor (its handler is its own method, and it keeps its subscription, its listener
registration or its server) makes a cycle that runs through native objects; the garbage collector
collects it like any other, and collecting it ends it exactly as dropping it does: nothing reaches
the dropped object afterwards, and the threads it had end."""
import concurrent.futures
import datetime
import functools
import gc
import itertools
import os
import threading
import time
import weakref

import pytest

import dovra_native
import ModDovra
import rivederu
from conftest import NO_WAIT, SECOND, wait_until
from test_exit import RUNS, run_many

D = ModDovra.Dovra
T = D.MotorPositionTopic
A = D.AppCmds
SUBSCRIBE = ["staticSubscribe", "staticSubscribeAsync", "staticSubscribeAsyncNotifier"]
_names = itertools.count()


def native_threads():
    return len(os.listdir("/proc/self/task"))


def unique(kind):
    return "loop://collect/%s%d" % (kind, next(_names))


def endpoints(factory):
    uri, qos = rivederu.Uri(unique("topic")), rivederu.PsQosList()
    return T.staticGetSubscriber(factory, uri, qos, {}), T.staticGetPublisher(factory, uri, qos, {})


def rr_qos(seconds):
    qos = rivederu.RrQosList()
    qos.append(rivederu.ReplyTimeQos(float(seconds)))
    return qos


def collected(*refs):
    """Collects until every weakly referred object is gone (a delivery thread may hold the last
    reference for a moment after the collection ended its subscription)."""
    return wait_until(lambda: gc.collect() >= 0 and all(ref() is None for ref in refs))


class Monitor:
    """Subscribes with its own method and keeps the subscription."""

    def __init__(self, how, subscriber, calls):
        self.calls = calls
        self.subscription = getattr(T, how)(subscriber, T.staticGetDataEventFilter(), self.on_data)

    def on_data(self, *args):
        self.calls.append(args)


def deliver(how, sub, pub, count=1):
    """Publishes `count` samples and lets a polled subscription have them; returns what poll says."""
    for _ in range(count):
        pub.publish(pub.createDataEntity(), SECOND)
    return sub.poll(0, NO_WAIT) if how == "staticSubscribe" else None


@pytest.mark.parametrize("how", SUBSCRIBE)
def test_a_subscription_in_a_cycle_is_collected_and_ends(factory, how):
    sub, pub = endpoints(factory)
    before = native_threads()
    calls = []
    monitor = Monitor(how, sub, calls)
    deliver(how, sub, pub)
    assert wait_until(lambda: calls)
    monitor_ref, subscription_ref = weakref.ref(monitor), weakref.ref(monitor.subscription)
    del monitor
    assert collected(monitor_ref, subscription_ref)
    calls.clear()
    delivered = deliver(how, sub, pub, 3)
    time.sleep(0.1)
    assert calls == [] and delivered in (None, 0)
    assert wait_until(lambda: native_threads() <= before)  # its delivery thread has ended


def test_a_listener_registration_in_a_cycle_is_collected_and_ends(factory):
    base = unique("listener")
    client = A.AppCmdsSync.staticGetClient(factory, rivederu.Uri(base + "/S"), rr_qos(5), {})
    calls = []

    class Watcher:
        def __init__(self):
            self.registration = client.registerConnectionListener(self.on_change)

        def on_change(self, up):
            calls.append(up)

    def server():
        made = rivederu.Server(factory, rivederu.Uri(base))
        A.AppCmdsSyncService.registerService(made, "S", object())
        return made

    watcher = Watcher()
    first = server()
    assert wait_until(lambda: calls == [True])
    refs = weakref.ref(watcher), weakref.ref(watcher.registration)
    del watcher
    assert collected(*refs)
    first.close()
    second = server()
    client.asyncConnect().wait()  # the service is up again: both notices went out before this
    time.sleep(0.05)
    second.close()
    time.sleep(0.1)
    assert calls == [True]


def done(value):
    future = concurrent.futures.Future()
    future.set_result(value)
    return future


@pytest.mark.parametrize("kind", ["Sync", "Async"])
def test_a_server_in_a_cycle_is_collected_and_ends(factory, kind):
    base = unique("server")
    calls = []

    class Implementation:
        def __init__(self):
            self.server = rivederu.Server(factory, rivederu.Uri(base))
            getattr(A, "AppCmds%sService" % kind).registerService(self.server, "S", self)

        def Recover(self):
            calls.append(threading.get_ident())
            return "ok" if kind == "Sync" else done("ok")

    # A reply time that a busy machine's first call keeps to, and a short one for the call that
    # finds no service.
    clients = {seconds: getattr(A, "AppCmds" + kind).staticGetClient(factory, rivederu.Uri(base + "/S"),
                                                                     rr_qos(seconds), {}) for seconds in (5, 0.3)}

    def call(seconds):
        reply = clients[seconds].Recover()
        return reply if kind == "Sync" else reply.get()

    before = native_threads()
    implementation = Implementation()
    assert call(5) == "ok"
    refs = weakref.ref(implementation), weakref.ref(implementation.server)
    del implementation
    assert collected(*refs)
    with pytest.raises(rivederu.TimeoutException):
        call(0.3)
    assert len(calls) == 1
    assert wait_until(lambda: native_threads() <= before)  # its worker has ended


def test_collected_inside_a_handler_while_the_same_poll_delivers(factory):
    """A handler collects a dropped cycle whose subscription is due next in the same poll: that
    subscription gets nothing."""
    sub, pub = endpoints(factory)
    dropped_calls, seen = [], []

    def collecting(subscriber, event):
        seen.append(event)
        gc.collect()

    first = T.staticSubscribe(sub, T.staticGetDataEventFilter(), collecting)
    monitor = Monitor("staticSubscribe", sub, dropped_calls)
    ref = weakref.ref(monitor)
    gc.disable()  # only the handler collects
    try:
        del monitor
        assert ref() is not None
        pub.publish(pub.createDataEntity(), SECOND)
        assert sub.poll(0, NO_WAIT) == 1
    finally:
        gc.enable()
    assert len(seen) == 1 and dropped_calls == [] and ref() is None
    del first


@pytest.mark.parametrize("how", SUBSCRIBE[1:])
def test_collected_on_a_middleware_thread(factory, how):
    """Handlers on middleware threads collect, again and again, while cycles of every kind are
    dropped on the main thread: each is collected, and none is called once collected."""
    sub, pub = endpoints(factory)
    collecting = getattr(T, how)(sub, T.staticGetDataEventFilter(), lambda *args: gc.collect())
    stop = threading.Event()

    def publish():
        while not stop.is_set():
            pub.publish(pub.createDataEntity(), SECOND)
            time.sleep(0.001)

    publisher = threading.Thread(target=publish)
    publisher.start()
    try:
        refs, late = [], []
        for i in range(40):
            calls = []
            monitor = Monitor(SUBSCRIBE[i % 3], sub, calls)
            refs.append(weakref.ref(monitor))
            del monitor
            sub.poll(0, NO_WAIT)
            late.append(calls)
        assert wait_until(lambda: all(ref() is None for ref in refs), 10)
        counts = [len(calls) for calls in late]
        time.sleep(0.1)
        sub.poll(0, NO_WAIT)
        assert [len(calls) for calls in late] == counts
    finally:
        stop.set()
        publisher.join()
    del collecting


def test_a_handler_that_collects_its_own_cycle(factory):
    """The handler's own cycle is unreachable but for the call under way: the collection inside it
    leaves it whole for that call, and a later one collects it."""
    sub, pub = endpoints(factory)
    writes = []

    class Collecting:
        def write(self, text):
            writes.append(text)
            gc.collect()

    box = []
    # The notifier prints the box and the subscriber; printing writes through the collecting file.
    box.append(T.staticSubscribeAsyncNotifier(sub, T.staticGetDataEventFilter(),
                                              functools.partial(print, box, file=Collecting())))
    ref = weakref.ref(box[0])
    del box
    pub.publish(pub.createDataEntity(), SECOND)
    assert wait_until(lambda: "\n" in writes)
    assert collected(ref)
    writes.clear()
    pub.publish(pub.createDataEntity(), SECOND)
    time.sleep(0.1)
    assert writes == []


def test_cycles_at_exit():
    """Cycles of every kind left to the interpreter's end, handlers busy: a clean exit, every run."""
    results = run_many("""
import concurrent.futures, datetime, threading, time, rivederu, ModDovra
D = ModDovra.Dovra; T = D.MotorPositionTopic; A = D.AppCmds
f = rivederu.ZebFactory()
u, q = rivederu.Uri("loop://collect/exit"), rivederu.PsQosList()
sub, pub = T.staticGetSubscriber(f, u, q, {}), T.staticGetPublisher(f, u, q, {})
class Everything:
    def __init__(self, n):
        self.subscriptions = [getattr(T, how)(sub, T.staticGetDataEventFilter(), self.busy) for how in
                              ("staticSubscribe", "staticSubscribeAsync", "staticSubscribeAsyncNotifier")]
        self.server = rivederu.Server(f, rivederu.Uri("loop://collect/exit%d" % n))
        A.AppCmdsSyncService.registerService(self.server, "S", self)
        self.client = A.AppCmdsSync.staticGetClient(f, rivederu.Uri("loop://collect/exit%d/S" % n),
                                                    rivederu.RrQosList(), {})
        self.registration = self.client.registerConnectionListener(self.busy)
    def busy(self, *args):
        time.sleep(0.01)
        return "ok"
    Recover = busy
for n in range(3):
    Everything(n).client.Recover()
pub.publish(pub.createDataEntity(), datetime.timedelta(seconds=1))
threading.Thread(target=sub.poll, args=(0, datetime.timedelta(seconds=1)), daemon=True).start()
time.sleep(0.05)
print("leaving")
""", RUNS)
    bad = [r for r in results if r != (0, "leaving\n", "")]
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])


# --- an ended object that Python code reaches again ------------------------------------------
#
# The interpreter runs finalizers and weak reference callbacks before it clears anything, and
# clears nothing that they reach. But a weak reference made by a finalizer keeps nothing from being
# cleared, and what dies while the cycle is cleared runs its own finalizer, or the callbacks of its
# weak references, then: a handler that holds its own object can hand that object on after the
# collector ended it, even while its native object is being destroyed.

REACHED_AGAIN = """
import gc, time, weakref
import ModDovra, dovra_native, rivederu
A, T = ModDovra.Dovra.AppCmds, ModDovra.Dovra.MotorPositionTopic
KIND, HOW = %r, %r
f = rivederu.ZebFactory()
subscriber = T.staticGetSubscriber(f, rivederu.Uri("loop://ended/topic"), rivederu.PsQosList(), {})
client = A.AppCmdsSync.staticGetClient(f, rivederu.Uri("loop://ended/server/S"), rivederu.RrQosList(), {})
saved, refusals, watches = [], [], []

def use(x):
    calls = [lambda: getattr(dovra_native, "take_" + KIND)(x)]
    if KIND == "server":
        calls += [lambda: x.uri, x.close, lambda: rivederu.Server.close(x),
                  lambda: A.AppCmdsSyncService.registerService(x, "S", object())]
    for call in calls:
        try:
            call()
            refusals.append("used")
        except TypeError as error:
            refusals.append(str(error))

def store(x):
    saved.append(x)
    use(x)  # at once: the collector may still be ending it

class Late:
    def __init__(self, ref):
        self.ref = ref

    def __del__(self):
        store(self.ref())

class Holder:
    # The object's handler, listener or service, holding the object: a cycle.
    def __call__(self, *args):
        pass

    def __del__(self):
        back = weakref.ref(self.x)
        if HOW == "finalizer":
            self.late = Late(back)
        else:
            watches.append(weakref.ref(self, lambda _: store(back())))

def make(holder):
    if KIND == "subscription":
        return T.staticSubscribe(subscriber, T.staticGetDataEventFilter(), holder)
    if KIND == "listener_registration":
        return client.registerConnectionListener(holder)
    server = rivederu.Server(f, rivederu.Uri("loop://ended/server"))
    A.AppCmdsSyncService.registerService(server, "S", holder)
    return server

gc.disable()
holder = Holder()
gc.collect(0)  # older than its object, so a full collection clears the object first
holder.x = make(holder)
del holder
gc.collect()
deadline = time.monotonic() + 10
while not saved and time.monotonic() < deadline:
    time.sleep(0.01)
(x,) = saved
use(x)
print(type(x).__qualname__)
print("\\n".join(sorted(set(refusals))))
"""


@pytest.mark.parametrize("how", ["finalizer", "weakref-callback"])
@pytest.mark.parametrize("kind", ["subscription", "listener_registration", "server"])
def test_an_ended_object_reached_again_says_it_was_ended(kind, how):
    """Every use refuses it, as the object a method is called on and as an argument of the
    middleware's module, of the module and of another extension, during its end and after."""
    name = kind.title().replace("_", "")
    expected = "%s\nrivederu.%s: the object was ended: the garbage collector destroyed its native object, and it " \
               "cannot be used\n" % (name, name)
    results = run_many(REACHED_AGAIN % (kind, how), 5)
    bad = [r for r in results if r != (0, expected, "")]
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])


def test_an_object_made_without_init_is_not_called_ended():
    with pytest.raises(TypeError, match="^the object has no native object: it was made without its class's __init__"):
        dovra_native.take_server(rivederu.Server.__new__(rivederu.Server))
