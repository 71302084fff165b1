"""Futures both ways: the client's futures of replies, and Python futures that answer commands."""
import asyncio
import concurrent.futures
import gc
import threading
import time
import weakref

import pytest

import rivederu
from service_support import Progress, client, fresh_base, reply_of, serve, td, wait_until  # noqa: F401


class Gate:
    """An implementation whose replies wait until the test opens the gate."""

    def __init__(self):
        self.open = threading.Event()

    def Recover(self):
        self.open.wait(10)
        return "through"


@pytest.fixture
def gated(serve):
    gate = Gate()
    service = serve("sync", gate)
    yield gate, client("async", service.address)
    gate.open.set()


def test_ready_pending_and_consumed(gated):
    gate, c = gated
    future = c.Recover()
    assert isinstance(future, rivederu.StringFuture) and future.valid()
    assert future.wait_for(td(0)) == 1
    assert future.wait_for(0.05) == 1
    assert future.wait_for(td(milliseconds=-5)) == 1
    gate.open.set()
    assert future.wait_for(td(seconds=5)) == 0
    assert future.wait_for(td(0)) == 0
    future.wait()
    assert future.get() == "through"
    # Once fetched, the result is gone: the future is no longer valid and has nothing to give.
    assert not future.valid()
    with pytest.raises(RuntimeError, match="without an associated state"):
        future.get()


def test_failed_future(serve):
    class Impl:
        def Recover(self):
            raise ValueError("no")

    c = client("async", serve("sync", Impl()).address)
    future = c.Recover()
    future.wait()  # an error in the future is not raised by the waits
    assert future.wait_for(td(0)) == 0 and future.valid()
    with pytest.raises(RuntimeError, match="^ValueError: no"):
        future.get()


def test_long_timeouts_wait_without_limit(gated):
    gate, c = gated
    futures = [c.Recover() for _ in range(3)]
    start = time.monotonic()
    threading.Timer(0.2, gate.open.set).start()
    assert futures[0].wait_for(td(days=10 ** 7)) == 0  # milliseconds, but not the clock's nanoseconds
    elapsed = time.monotonic() - start
    print("waited %.3f s" % elapsed)
    assert elapsed >= 0.2, elapsed  # for the gate, not returned at once
    assert futures[1].wait_for(td(days=300 * 365)) == 0
    assert futures[2].wait_for(9.2e15) == 0  # seconds: fits milliseconds, not the clock
    assert [f.get() for f in futures] == ["through"] * 3


@pytest.mark.parametrize("timeout", [float("inf"), float("-inf"), float("nan"), 1e300, td.max, td.min, 5, None, "1"])
def test_timeouts_that_are_refused(gated, timeout):
    _, c = gated
    future = c.Recover()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        future.wait_for(timeout)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        rivederu.ReplyTimeQos(timeout)
    assert future.valid()


@pytest.mark.parametrize("wait", [lambda f: f.wait(), lambda f: f.wait_for(td(seconds=5)), lambda f: f.get(),
                                  lambda f: f.valid()], ids=["wait", "wait_for", "get", "valid"])
def test_waits_release_the_interpreter_lock(gated, wait):
    gate, c = gated
    future = c.Recover()
    # The gate opens 0.4 s after the call began: the wait spans the whole window that is counted.
    ticks = Progress().during(lambda: (threading.Timer(0.4, gate.open.set).start(), wait(future), future.wait()))
    assert ticks > 0, ticks


def test_future_outlives_its_client(gated):
    gate, c = gated
    future = c.Recover()
    del c
    gc.collect()
    gate.open.set()
    assert future.get() == "through"


def test_futures_from_several_threads(gated):
    gate, c = gated
    future = c.Recover()
    results = []
    threads = [threading.Thread(target=lambda: results.append(future.wait_for(td(seconds=5)))) for _ in range(4)]
    for t in threads:
        t.start()
    time.sleep(0.05)
    gate.open.set()
    for t in threads:
        t.join()
    assert results == [0, 0, 0, 0]


# ---- Python futures answering commands


class Answering:
    """An asynchronous implementation answering with whatever future `make` returns."""

    def __init__(self, make):
        self.make = make

    def DevConfig(self, device):
        return self.make(device)


@pytest.mark.parametrize("client_kind", ["sync", "async"])
def test_thread_pool_futures(serve, client_kind):
    pool = concurrent.futures.ThreadPoolExecutor(2)
    service = serve("async", Answering(lambda device: pool.submit(lambda: (time.sleep(0.01), device.upper())[1])))
    c = client(client_kind, service.address)
    replies = [c.DevConfig("dev%d" % i) for i in range(10)]
    if client_kind == "async":
        replies = [r.get() for r in replies]
    assert replies == ["DEV%d" % i for i in range(10)]
    pool.shutdown()


def test_asyncio_futures(serve):
    """Futures of an event loop: their done-callbacks run on the loop's thread."""
    loop = asyncio.new_event_loop()
    loop_thread = threading.Thread(target=loop.run_forever, daemon=True)
    loop_thread.start()
    callback_threads = set()

    def make(device):
        future = loop.create_future()
        future.add_done_callback(lambda f: callback_threads.add(threading.get_ident()))

        async def resolve():
            await asyncio.sleep(0.01)
            future.set_result(device + " from the loop")
        loop.call_soon_threadsafe(loop.create_task, resolve())
        return future

    service = serve("async", Answering(make))
    try:
        c = client("async", service.address)
        futures = [c.DevConfig("d%d" % i) for i in range(5)]
        assert [f.get() for f in futures] == ["d%d from the loop" % i for i in range(5)]
        assert client("sync", service.address).DevConfig("x") == "x from the loop"
        assert callback_threads == {loop_thread.ident}
    finally:
        loop.call_soon_threadsafe(loop.stop)
        loop_thread.join()
        loop.close()


class HandMade:
    """A future that keeps its callbacks and calls them when the test says."""

    def __init__(self, result="by hand"):
        self.callbacks = []
        self.value = result

    def add_done_callback(self, callback):
        self.callbacks.append(callback)

    def result(self):
        return self.value

    def finish(self):
        for callback in self.callbacks:
            callback(self)


def test_already_done_future_answers_at_once(serve):
    class Done(HandMade):
        def add_done_callback(self, callback):
            callback(self)

    service = serve("async", Answering(lambda device: Done(device)))
    assert client("sync", service.address).DevConfig(b"bytes result") == "bytes result"


def test_future_completed_twice(serve):
    made = []
    service = serve("async", Answering(lambda device: made.append(HandMade(device)) or made[-1]))
    c = client("async", service.address)
    future = c.DevConfig("first")
    assert wait_until(lambda: made and made[0].callbacks)
    made[0].finish()
    with pytest.raises(RuntimeError, match="The state of the promise has already been set"):
        made[0].finish()
    assert future.get() == "first"
    with pytest.raises(TypeError, match="incompatible function arguments"):
        made[0].callbacks[0]()
    with pytest.raises(TypeError, match="incompatible function arguments"):
        made[0].callbacks[0](made[0], made[0])


@pytest.mark.parametrize("client_kind", ["sync", "async"])
def test_future_that_never_completes(serve, client_kind):
    made = []
    service = serve("async", Answering(lambda device: made.append(HandMade()) or made[-1]))
    c = client(client_kind, service.address, seconds=0.2)

    def timed_out(c):
        """Seconds until the command fails at its reply time (the reply time starts inside the call)."""
        start = time.monotonic()
        with pytest.raises(rivederu.TimeoutException, match="^no reply from loop://.*/AppCmds to DevConfig within 200 ms$"):
            reply_of(client_kind, lambda: c.DevConfig("x"))
        return time.monotonic() - start

    elapsed = timed_out(c)
    # The same reply time where no server is: how long a plain timeout takes on this machine now.
    reference = timed_out(client(client_kind, fresh_base() + "/AppCmds", seconds=0.2))
    print("timed out after %.3f s; with no server at all: %.3f s" % (elapsed, reference))
    assert 0.2 <= elapsed < 5 * reference, (elapsed, reference)
    made[0].finish()  # a late answer goes nowhere and breaks nothing


def test_future_dropped_without_completing(serve):
    made = []
    service = serve("async", Answering(lambda device: made.append(HandMade()) or made[-1]))
    c = client("async", service.address)
    future = c.DevConfig("x")
    assert wait_until(lambda: made and made[0].callbacks)
    made.clear()
    gc.collect()
    with pytest.raises(RuntimeError, match="The associated promise has been destructed prior to the associated state becoming ready"):
        future.get()


class Marker:
    pass


@pytest.mark.parametrize("client_kind", ["sync", "async"])
@pytest.mark.parametrize("completed", ["before", "after"])
def test_python_errors_of_answers_are_let_go(serve, client_kind, completed):
    """A Python future that fails answers with its error, and once the client is done with it
    nothing keeps that error, though its traceback reaches the callback the future was given
    (completed before it was returned, or afterwards on another thread)."""
    markers = []

    def answer(device):
        future = concurrent.futures.Future()
        error = ValueError("failed " + device)
        error.marker = Marker()
        markers.append(weakref.ref(error.marker))
        if completed == "before":
            future.set_exception(error)
        else:
            threading.Timer(0.01, future.set_exception, [error]).start()
        return future

    c = client(client_kind, serve("async", Answering(answer)).address)

    for i in range(5):
        if client_kind == "sync":
            with pytest.raises(ValueError, match="failed %d" % i):
                c.DevConfig(str(i))
        else:
            reply = c.DevConfig(str(i))
            with pytest.raises(ValueError, match="failed %d" % i):
                reply.get()
            del reply  # the error's traceback holds this frame (see the README)
    # The server's thread lets go of its share of the last one as it finishes the request.
    assert wait_until(lambda: gc.collect() is not None and [m() for m in markers] == [None] * 5)
    assert len(markers) == 5


def test_none_in_place_of_a_future():
    for call in (rivederu.FutureBaseDelegate.valid, rivederu.FutureBaseDelegate.wait, rivederu.StringFuture.get,
                 rivederu.VoidFuture.get, lambda f: rivederu.FutureBaseDelegate.wait_for(f, td(0))):
        with pytest.raises(TypeError, match="incompatible function arguments"):
            call(None)
    for cls in (rivederu.StringFuture, rivederu.VoidFuture, rivederu.FutureBaseDelegate):
        with pytest.raises(TypeError, match="No constructor defined"):
            cls()
