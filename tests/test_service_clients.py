"""Making clients, connecting, listening to the connection, and the interpreter lock."""
import gc
import sys
import threading
import time

import pytest

import rivederu
from conftest import reported_unraisable
from service_support import (AppCmds, CLIENT, Progress, Recorder, SERVICE, client, factory, fresh_base, qos,
                             reply_of, serve, td, wait_until)  # noqa: F401

KINDS = ["sync", "async"]


@pytest.mark.parametrize("kind", KINDS)
def test_static_get_client(kind):
    address = fresh_base() + "/AppCmds"
    get = CLIENT[kind].staticGetClient
    c = get(factory, rivederu.Uri(address), qos(), {})
    assert type(c) is getattr(CLIENT[kind], CLIENT[kind].__name__.split(".")[-1])
    # A URI that names no service gives no client.
    assert get(factory, rivederu.Uri("loop://lab"), qos(), {}) is None
    with pytest.raises(RuntimeError, match="no middleware instance serves the URI 'elsewhere://lab/x'"):
        get(factory, rivederu.Uri("elsewhere://lab/x"), qos(), {})
    uri, q = rivederu.Uri(address), qos()
    for args in ((None, uri, q, {}), (factory, None, q, {}), (factory, uri, None, {}), (factory, uri, q, None),
                 (factory, uri, q, {"k": 1}), (factory, address, q, {}), (factory, uri, [], {}), (factory, uri, q)):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            get(*args)


@pytest.mark.parametrize("kind", KINDS)
def test_creation_outcomes_tried_out(kind):
    """The properties that try a system out govern clients too, given by the caller or as defaults."""
    address = rivederu.Uri(fresh_base() + "/AppCmds")
    get = CLIENT[kind].staticGetClient
    assert get(factory, address, qos(), {"loop.create": "none"}) is None
    with pytest.raises(rivederu.PuxException, match="^refused by test$"):
        get(factory, address, qos(), {"loop.fail": "refused by test"})
    pux = factory.getPux(address)
    pux.setDefaultProperty("loop.create", "none")
    try:
        assert get(factory, address, qos(), {}) is None
        assert get(factory, address, qos(), {"loop.create": "one"}) is not None
    finally:
        pux.setDefaultProperty("loop.create", "")
    assert get(factory, address, qos(), {}) is not None


def test_properties_merged_over_the_defaults():
    pux = factory.getPux(rivederu.Uri("loop://x"))
    defaults = pux.getDefaultProperties()
    assert defaults["loop.history"] == "64"
    mine = {"loop.history": "3", "own.key": "mine"}
    client("sync", fresh_base() + "/AppCmds", properties=mine)
    kind, library, typename, uri, properties = pux.creations()[-1]
    assert (kind, library, typename) == ("client", "dovra", "AppCmdsSync")
    assert properties == dict(defaults, **mine)
    assert mine == {"loop.history": "3", "own.key": "mine"}
    client("async", fresh_base() + "/AppCmds")
    assert pux.creations()[-1][:3] == ("client", "dovra", "AppCmdsAsync")


def test_registrations_name_the_service_types():
    pux = factory.getPux(rivederu.Uri("loop://x"))
    base = fresh_base()
    server = rivederu.Server(factory, rivederu.Uri(base))
    try:
        for kind, name, typename in (("sync", "S", "AppCmds"), ("async", "A", "AsyncAppCmds")):
            SERVICE[kind].registerService(server, name, Recorder())
            assert pux.creations()[-1] == ("service", "dovra", typename, base + "/" + name, {})
    finally:
        server.close()


def test_server_refusals():
    base = fresh_base()
    server = rivederu.Server(factory, rivederu.Uri(base))
    register = AppCmds.AppCmdsSyncService.registerService
    try:
        register(server, b"Bytes", Recorder())
        with pytest.raises(rivederu.PuxException, match="already registered"):
            register(server, "Bytes", Recorder())
        with pytest.raises(rivederu.PuxException, match="a server already serves"):
            rivederu.Server(factory, rivederu.Uri(base))
        for bad in ("", "a/b"):
            with pytest.raises(rivederu.PuxException, match="is not a service name"):
                register(server, bad, Recorder())
        for args in ((None, "x", Recorder()), (server, None, Recorder()), (server, 5, Recorder()), (server, "x")):
            with pytest.raises(TypeError, match="incompatible function arguments"):
                register(*args)
        assert client("sync", base + "/Bytes").Recover() == "Recover:()"
    finally:
        server.close()
    with pytest.raises(rivederu.PuxException, match="is closed"):
        register(server, "late", Recorder())
    server.close()
    rivederu.Server(factory, rivederu.Uri(base)).close()  # the URI is free again


def test_get_pux(serve):
    c = client("sync", fresh_base() + "/AppCmds")
    pux = factory.getPux(rivederu.Uri("loop://x"))
    assert c.getPux() is pux
    del pux
    gc.collect()
    assert isinstance(c.getPux(), rivederu.Pux)


@pytest.mark.parametrize("kind", KINDS)
def test_client_without_server(kind):
    c = client(kind, fresh_base() + "/AppCmds", seconds=0.2)
    start = time.monotonic()
    with pytest.raises(rivederu.TimeoutException, match="^no reply from loop://test/s[0-9]+/AppCmds to Open within 200 ms$"):
        if kind == "sync":
            c.Open("x")
        else:
            future = c.Open("x")  # returned before its reply time, completed by the timeout
            returned = time.monotonic() - start
            assert future.wait_for(td(0)) == 1, "returned after %.3f s, already completed" % returned
            future.get()
    elapsed = time.monotonic() - start  # the reply time starts inside the call, after `start`
    print("timed out after %.3f s" % elapsed)
    assert elapsed >= 0.2, elapsed
    connect = c.asyncConnect()
    with pytest.raises(rivederu.TimeoutException, match="^no service at .* within 200 ms$"):
        connect.get()


# 200,000 days: milliseconds hold it, the clock's nanoseconds do not: a wait without limit.
BEYOND_THE_CLOCK = 1.728e10


@pytest.mark.parametrize("seconds", [5, BEYOND_THE_CLOCK], ids=["5s", "beyond-the-clock"])
@pytest.mark.parametrize("kind", KINDS)
def test_request_waits_for_a_server_that_comes(kind, seconds):
    base = fresh_base()
    c = client(kind, base + "/AppCmds", seconds=seconds)
    connect = c.asyncConnect()
    result = []
    waiter = threading.Thread(target=lambda: result.append(reply_of(kind, c.Recover)), daemon=True)
    waiter.start()
    time.sleep(0.3)
    assert waiter.is_alive() and result == []  # no TimeoutException at once
    assert connect.wait_for(td(0)) == 1
    server = rivederu.Server(factory, rivederu.Uri(base))
    SERVICE["sync"].registerService(server, "AppCmds", Recorder())
    try:
        waiter.join(5)
        assert result == ["Recover:()"]
        assert connect.wait_for(td(seconds=5)) == 0 and connect.get() is None
        assert c.asyncConnect().wait_for(td(0)) == 0  # connected now: at once
    finally:
        server.close()


def test_close(serve):
    service = serve("sync", Recorder())
    for kind in KINDS:
        c = client(kind, service.address)
        c.close()
        c.close()
        for call in (c.Recover, c.asyncConnect, lambda: c.registerConnectionListener(print)):
            with pytest.raises(rivederu.PuxException, match="^the client of .* is closed$"):
                call()


class Listener:
    def __init__(self):
        self.calls = []

    def __call__(self, up):
        self.calls.append((up, threading.get_ident()))


def test_connection_listeners(serve):
    base = fresh_base()
    c = client("async", base + "/AppCmds")
    first, second = Listener(), Listener()
    r1 = c.registerConnectionListener(first)
    r2 = c.registerConnectionListener(second)
    assert isinstance(r1, rivederu.ListenerRegistration)
    server = rivederu.Server(factory, rivederu.Uri(base))
    SERVICE["sync"].registerService(server, "AppCmds", Recorder())
    assert wait_until(lambda: first.calls and second.calls)
    del r2
    server.close()
    assert wait_until(lambda: len(first.calls) == 2)
    time.sleep(0.05)
    assert [up for up, _ in first.calls] == [True, False]
    assert [up for up, _ in second.calls] == [True]
    assert threading.get_ident() not in {t for _, t in first.calls}  # middleware threads
    # Registered while connected: told so once.
    server = rivederu.Server(factory, rivederu.Uri(base))
    SERVICE["sync"].registerService(server, "AppCmds", Recorder())
    third = Listener()
    r3 = c.registerConnectionListener(third)
    assert wait_until(lambda: third.calls)
    server.close()
    assert wait_until(lambda: [up for up, _ in third.calls] == [True, False])
    del r1, r3


def test_listener_that_raises():
    """Reported as Python reports an error in a thread callback; the next listener is still told."""
    base = fresh_base()
    c = client("sync", base + "/AppCmds")
    after = Listener()

    def broken(up):
        raise ValueError("listener trouble")

    with reported_unraisable() as unraisable:
        regs = [c.registerConnectionListener(broken), c.registerConnectionListener(after)]
        server = rivederu.Server(factory, rivederu.Uri(base))
        SERVICE["sync"].registerService(server, "AppCmds", Recorder())
        assert wait_until(lambda: after.calls and unraisable)
        assert isinstance(unraisable[0].exc_value, ValueError) and "listener" in str(unraisable[0].object)
        server.close()
        assert wait_until(lambda: len(unraisable) == 2 and len(after.calls) == 2)
        del regs


def test_listener_refusals():
    c = client("sync", fresh_base() + "/AppCmds")
    for bad in (None, 5, "text"):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            c.registerConnectionListener(bad)
    with pytest.raises(TypeError, match="No constructor defined"):
        rivederu.ListenerRegistration()


def test_listener_reference_is_released():
    c = client("sync", fresh_base() + "/AppCmds")
    listener = Listener()
    count = sys.getrefcount(listener)
    registration = c.registerConnectionListener(listener)
    assert sys.getrefcount(listener) > count
    del registration
    assert wait_until(lambda: sys.getrefcount(listener) == count)
    c.registerConnectionListener(listener)  # dropped at once
    keep = c.registerConnectionListener(listener)
    c.close()
    assert wait_until(lambda: sys.getrefcount(listener) == count)
    del keep
    assert listener.calls == []


SLOW = {"loop.latency": "300"}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("operation,released", [
    ("staticGetClient", True), ("asyncConnect", True), ("command", True),
    ("close", False), ("registerConnectionListener", False), ("getPux", False),
])
def test_interpreter_lock(serve, kind, operation, released):
    """With a slow network, another Python thread runs during the calls that release the lock,
    and not during those that keep it."""
    service = serve("sync", Recorder())
    if operation == "staticGetClient":
        call = lambda: client(kind, service.address, properties=SLOW)  # noqa: E731
    else:
        c = client(kind, service.address, properties=SLOW)
        call = {"asyncConnect": c.asyncConnect, "command": lambda: c.DevConfig("x"), "close": c.close,
                "registerConnectionListener": lambda: c.registerConnectionListener(Listener()),
                "getPux": c.getPux}[operation]
    ticks = Progress().during(call)
    assert (ticks > 10) if released else (ticks == 0), ticks


def test_register_service_keeps_the_lock():
    pux = factory.getPux(rivederu.Uri("loop://x"))
    pux.setDefaultProperty("loop.latency", "300")
    try:
        server = rivederu.Server(factory, rivederu.Uri(fresh_base()))
    finally:
        pux.setDefaultProperty("loop.latency", "0")
    try:
        ticks = Progress().during(lambda: SERVICE["sync"].registerService(server, "AppCmds", Recorder()))
        assert ticks == 0, ticks
    finally:
        server.close()


DAY = 86400.0  # seconds


@pytest.mark.parametrize("given,expected", [
    (td(milliseconds=1500), td(milliseconds=1500)),
    (td(microseconds=-1500), td(milliseconds=-1)),  # truncated toward zero on the way in
    (2.0, td(seconds=2)),
    (BEYOND_THE_CLOCK, td(days=200000)),
    (999999999 * DAY, td(days=999999999)),
    (-999999999 * DAY, td.min),
], ids=["timedelta", "negative", "seconds", "beyond-the-clock", "largest-days", "smallest"])
def test_reply_time_reads_back(given, expected):
    assert rivederu.ReplyTimeQos(given).time == expected


@pytest.mark.parametrize("seconds", [1e9 * DAY, -999999999.5 * DAY, 1e15, -1e15, 9.2e15],
                         ids=["past-largest", "past-smallest", "1e15", "-1e15", "near-64-bit-ms"])
def test_reply_time_beyond_timedelta_is_an_overflow_error(seconds):
    q = rivederu.ReplyTimeQos(seconds)
    with pytest.raises(OverflowError, match="^-?[0-9]+ ms is out of the range of datetime.timedelta$"):
        q.time


def test_connects_while_the_service_comes_and_goes():
    """Connects from several threads on clients of one URI race the service's arrival and
    departure: every connect still ends exactly once, connected or timed out."""
    base = fresh_base()
    clients = [client(kind, base + "/AppCmds", seconds=1) for kind in KINDS for _ in range(2)]
    stop = threading.Event()
    connects, errors = [], []

    def connecting(c):
        try:
            while not stop.is_set() and len(connects) < 20000:
                connects.extend(c.asyncConnect() for _ in range(10))
        except Exception as e:  # pragma: no cover - reported by the assertion below
            errors.append(e)

    threads = [threading.Thread(target=connecting, args=(c,)) for c in clients for _ in range(2)]
    for t in threads:
        t.start()
    try:
        for _ in range(40):
            server = rivederu.Server(factory, rivederu.Uri(base))
            SERVICE["sync"].registerService(server, "AppCmds", Recorder())
            time.sleep(0.003)
            server.close()
            time.sleep(0.002)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert errors == [] and len(connects) > 100
    timed_out = 0
    for connect in connects:
        assert connect.wait_for(td(seconds=5)) == 0
        try:
            assert connect.get() is None
        except rivederu.TimeoutException:
            timed_out += 1
    assert timed_out < len(connects)
    # The clients still connect once the service stays.
    server = rivederu.Server(factory, rivederu.Uri(base))
    SERVICE["sync"].registerService(server, "AppCmds", Recorder())
    try:
        assert all(c.asyncConnect().wait_for(td(seconds=5)) == 0 for c in clients)
    finally:
        server.close()
