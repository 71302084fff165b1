"""Dropping clients, futures, registrations and servers while calls are under way, and the
interpreter ending with all of them alive."""
import concurrent.futures
import gc
import re
import sys
import textwrap
import threading
import time

import pytest

import rivederu
from conftest import EXIT_WORK, SANITIZED, run_once, run_python
from service_support import SERVICE, Recorder, client, factory, fresh_base, wait_until


class Slow:
    def __init__(self, seconds=0.02):
        self.seconds = seconds
        self.calls = 0

    def DevConfig(self, device):
        self.calls += 1
        time.sleep(self.seconds)
        return device


def test_dropping_clients_and_futures_under_way():
    base = fresh_base()
    server = rivederu.Server(factory, rivederu.Uri(base))
    impl = Slow()
    SERVICE["sync"].registerService(server, "AppCmds", impl)
    for _ in range(3):
        c = client("async", base + "/AppCmds")
        futures = [c.DevConfig(str(i)) for i in range(10)]
        kept = futures[-1]
        del c, futures
        gc.collect()
        assert kept.get() == "9"
    server.close()


def test_closing_the_server_under_way():
    """The server closes with one call answered, some running and the rest waiting for a worker."""
    base = fresh_base()
    server = rivederu.Server(factory, rivederu.Uri(base))
    release = threading.Event()

    class Held:
        def DevConfig(self, device):
            if device != "0":
                release.wait(5)
            return device

    SERVICE["sync"].registerService(server, "AppCmds", Held())
    c = client("async", base + "/AppCmds")
    futures = [c.DevConfig(str(i)) for i in range(20)]
    try:
        assert futures[0].wait_for(5.0) == 0
        server.close()
    finally:
        release.set()
    answered, refused = 0, 0
    for i, future in enumerate(futures):
        try:
            assert future.get() == str(i)
            answered += 1
        except rivederu.PuxException as e:
            assert str(e) == "the server closed before answering"
            refused += 1
    assert answered >= 1 and refused >= 1 and answered + refused == 20
    # The client is not broken: it waits for the next server.
    server = rivederu.Server(factory, rivederu.Uri(base))
    SERVICE["sync"].registerService(server, "AppCmds", Recorder())
    assert c.DevConfig("again").get() == "DevConfig:('again',)"
    server.close()


def test_last_reference_to_the_implementation_goes_on_a_worker():
    """The server is dropped while its service runs: the wrapper goes on the worker thread."""
    entered, release = threading.Event(), threading.Event()

    class Impl:
        def Recover(self):
            entered.set()
            release.wait(5)
            return "done"

    impl = Impl()
    count = sys.getrefcount(impl)
    base = fresh_base()
    server = rivederu.Server(factory, rivederu.Uri(base))
    SERVICE["sync"].registerService(server, "AppCmds", impl)
    future = client("async", base + "/AppCmds").Recover()
    assert entered.wait(5)
    del server
    gc.collect()
    assert sys.getrefcount(impl) > count  # the running call still holds the service
    release.set()
    assert future.get() == "done"
    assert wait_until(lambda: sys.getrefcount(impl) == count)


def test_registrations_dropped_while_the_server_comes_and_goes():
    base = fresh_base()
    clients = [client("sync", base + "/AppCmds") for _ in range(4)]
    heard = []
    registrations = [c.registerConnectionListener(heard.append) for c in clients for _ in range(5)]
    stop = threading.Event()

    def drop():
        while registrations and not stop.is_set():
            registrations.pop()
            time.sleep(0.001)

    dropper = threading.Thread(target=drop)
    dropper.start()
    for _ in range(20):
        server = rivederu.Server(factory, rivederu.Uri(base))
        SERVICE["sync"].registerService(server, "AppCmds", Recorder())
        server.close()
    stop.set()
    dropper.join()
    clients.clear()
    gc.collect()
    assert set(heard) <= {True, False}


def test_threads_calling_while_clients_and_servers_go():
    base = fresh_base()
    errors = []
    stop = threading.Event()

    def caller():
        while not stop.is_set():
            c = client("sync", base + "/AppCmds", seconds=0.2)
            try:
                c.DevConfig("x")
            except (rivederu.PuxException, RuntimeError):
                pass
            except Exception as e:  # pragma: no cover
                errors.append(e)
            del c

    threads = [threading.Thread(target=caller) for _ in range(4)]
    for t in threads:
        t.start()
    for _ in range(15):
        server = rivederu.Server(factory, rivederu.Uri(base))
        SERVICE["async" if _ % 2 else "sync"].registerService(server, "AppCmds", Recorder("async" if _ % 2 else "sync"))
        time.sleep(0.02)
        del server
        gc.collect()
    stop.set()
    for t in threads:
        t.join()
    assert errors == []


EXIT_SCRIPT = EXIT_WORK + textwrap.dedent("""
    import asyncio, concurrent.futures, sys, threading, time
    import rivederu, ModDovra
    A = ModDovra.Dovra.AppCmds
    f = rivederu.ZebFactory()
    q = rivederu.RrQosList()
    forever = threading.Event()

    class Impl:
        def Recover(self):
            return "ok"
        def DevConfig(self, d):
            forever.wait(1.0)         # holds a server thread past the exit
            return d
        def Open(self, d):
            return concurrent.futures.Future()   # never completes
        def Close(self, d):
            time.sleep(0.3)
            return d

    server = rivederu.Server(f, rivederu.Uri("loop://exit/srv"))
    A.AppCmdsSyncService.registerService(server, "S", Impl())
    A.AppCmdsAsyncService.registerService(server, "A", Impl())
    s = A.AppCmdsSync.staticGetClient(f, rivederu.Uri("loop://exit/srv/S"), q, {})
    a = A.AppCmdsAsync.staticGetClient(f, rivederu.Uri("loop://exit/srv/A"), q, {})
    lonely = A.AppCmdsAsync.staticGetClient(f, rivederu.Uri("loop://exit/none/X"), q, {})
    assert s.Recover() == "ok"
    regs = [c.registerConnectionListener(lambda up: None) for c in (s, a, lonely)]
    pending = [a.Open("x"), s.asyncConnect(), lonely.asyncConnect(), lonely.Recover()]
    busy = [A.AppCmdsAsync.staticGetClient(f, rivederu.Uri("loop://exit/srv/S"), q, {}).DevConfig("x")
            for _ in range(2)]
    def quietly(call):
        try:
            call()
        except rivederu.PuxException:   # the middleware shut down before the reply came
            pass
    threading.Thread(target=quietly, args=(lambda: s.DevConfig("blocked"),), daemon=True).start()
    threading.Thread(target=quietly, args=(lambda: s.Close("late"),), daemon=True).start()
    def exit_work_done(seconds):
        print("exit work %r" % seconds, flush=True)

    time.sleep(0.1)
    print("leaving %r" % time.monotonic(), flush=True)
    MODE
""")

# A program that leaves as soon as it has imported the modules.
LEAVING_AT_ONCE = 'import time, ModDovra, rivederu\nprint("leaving %r" % time.monotonic(), flush=True)\n'


def ends(*codes):
    """Runs each code in a fresh interpreter, all at once, so that the machine is as busy for
    each; a code prints "leaving <time.monotonic()>" as its last statement. Returns for each its
    (status, output, errors) and how long it took to end after that statement."""
    def run(code):
        status, out, err = run_once(code, 60)
        ended = time.monotonic()  # the clock is the system's: the same in every process
        left = re.search(r"^leaving (\S+)$", out, re.M)
        return (status, out, err), ended - float(left.group(1)) if left else None

    with concurrent.futures.ThreadPoolExecutor(len(codes)) as pool:
        return list(pool.map(run, codes))


@pytest.mark.parametrize("mode", ["pass", "sys.exit(3)", "del server, s, a", "raise SystemExit(0)"])
def test_interpreter_exit_with_everything_alive(mode):
    ((status, out, err), end), (reference, reference_end) = ends(EXIT_SCRIPT.replace("MODE", mode),
                                                                  LEAVING_AT_ONCE)
    assert end is not None and status == (3 if "3" in mode else 0), (out, err)
    assert "Fatal" not in err and "Segmentation" not in err and "Traceback" not in err
    assert reference[0] == 0, reference
    exit_work = float(re.search(r"^exit work (\S+)$", out, re.M).group(1))
    print("ended %.3f s after its last statement, exit work %.3f s; a program that leaves at once: %.3f s"
          % (end, exit_work, reference_end))
    # The middleware's exit waits for the server thread that the script holds for 1 s, for no
    # pending call's reply time (the default, 10 s), and never until its own 5 s limit.
    assert exit_work < 2.5, exit_work
    # Nor does anything else of the exit: beyond what a program that leaves at once takes to end
    # beside it, the script's own wait and some slack.
    assert end - reference_end < 5, (end, reference_end)


SLOW_EXIT = textwrap.dedent("""
    import time, rivederu, ModDovra
    A = ModDovra.Dovra.AppCmds
    f = rivederu.ZebFactory()

    class Impl:
        def Recover(self):
            time.sleep(SECONDS)   # still running when the middleware's threads are asked to stop
            return "late"

    c = A.AppCmdsSync.staticGetClient(f, rivederu.Uri("loop://exit/slow/S"), rivederu.RrQosList(), {})
    registration = c.registerConnectionListener(lambda up: time.sleep(SECONDS))
    server = rivederu.Server(f, rivederu.Uri("loop://exit/slow"))
    A.AppCmdsSyncService.registerService(server, "S", Impl())
    future = A.AppCmdsAsync.staticGetClient(f, rivederu.Uri("loop://exit/slow/S"), rivederu.RrQosList(), {}).Recover()
    time.sleep(0.1)
    print("leaving", flush=True)
""")


def test_interpreter_exit_during_a_long_command():
    """A command and a listener still in Python when the interpreter finishes: the threads stop
    where they are, the process ends normally."""
    done = run_python(SLOW_EXIT.replace("SECONDS", "5.2"), timeout=60)
    assert (done.returncode, done.stdout) == (0, "leaving\n"), done.stderr
    assert done.stderr == ""


@pytest.mark.skipif(SANITIZED,
                    reason="the address sanitizer's allocator keeps what is freed for a while")
def test_requests_that_time_out_leave_nothing_behind():
    """A request to an address that nothing serves waits for a service until its reply time has
    passed; then nothing of it is kept, though the address is never used again."""
    result = run_python(textwrap.dedent("""
        import gc
        import ModDovra, rivederu
        A = ModDovra.Dovra.AppCmds
        factory = rivederu.ZebFactory()
        qos = rivederu.RrQosList()
        qos.append(rivederu.ReplyTimeQos(0.001))

        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1])

        def requests(first, count=20000):
            futures = [A.AppCmdsAsync.staticGetClient(factory, rivederu.Uri("loop://nobody/%d/S" % i), qos, {}).Recover()
                       for i in range(first, first + count)]
            for future in futures:
                try:
                    future.get()
                except rivederu.TimeoutException:
                    pass
            gc.collect()

        requests(0)  # the allocators' own growth comes first
        before = resident()
        for n in range(1, 4):
            requests(n * 100000)
        import os
        print((resident() - before) * os.sysconf("SC_PAGE_SIZE") / 60000)
    """), timeout=120)
    assert result.returncode == 0, result.stderr
    grown = float(result.stdout)
    print("grown per request: %.0f bytes" % grown)
    assert grown < 100, grown
