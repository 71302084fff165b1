"""A program ends with its own exit status, every run, whatever native threads are doing then:
running a handler, a service implementation, a connection listener or a future's callback, or
waiting in a call that let the interpreter lock go. Each scenario shows that it reached that
state before the program ends, and runs in many fresh interpreters, as many at once as there are
cores: a fault that shows in one run of twenty is a fault."""
import os
import textwrap

import pytest

from conftest import run_many

RUNS = int(os.environ.get("DOVRA_EXIT_RUNS", "20"))

PRELUDE = textwrap.dedent("""
    import concurrent.futures, datetime, os, sys, threading, time
    import ModDovra, rivederu
    D = ModDovra.Dovra
    A = D.AppCmds
    T = D.MotorPositionTopic
    f = rivederu.ZebFactory()
    SECOND = datetime.timedelta(seconds=1)
    LONG = datetime.timedelta(seconds=30)
    sys.unraisablehook = lambda report: None   # errors of handlers cut short are not the point
    started = threading.Event()

    def busy(*_):
        # Python that runs until the interpreter ends its thread: computing (the lock changes
        # hands between instructions) and sleeping (it is let go and asked for again).
        started.set()
        while True:
            sum(range(500))
            time.sleep(0.0005)

    def endpoints(name):
        u, q = rivederu.Uri("loop://exit/" + name), rivederu.PsQosList()
        return T.staticGetSubscriber(f, u, q, {}), T.staticGetPublisher(f, u, q, {})

    def rr_qos(seconds):
        q = rivederu.RrQosList()
        q.append(rivederu.ReplyTimeQos(float(seconds)))
        return q

    def serve(name, implementation, kind="Sync"):
        server = rivederu.Server(f, rivederu.Uri("loop://exit/" + name))
        getattr(A, "AppCmds%sService" % kind).registerService(server, "S", implementation)
        return server

    def client(name, kind="Sync", seconds=30):
        return getattr(A, "AppCmds" + kind).staticGetClient(f, rivederu.Uri("loop://exit/%s/S" % name),
                                                            rr_qos(seconds), {})

    entered, returned = [], []

    def in_thread(call, *args):
        def run():
            entered.append(call)
            try:
                call(*args)
            except Exception:   # the middleware shut down before the reply came
                pass
            returned.append(call)
        threading.Thread(target=run, daemon=True).start()
""")

SCENARIOS = {
    # A polled handler runs Python in a daemon thread inside poll().
    "poll-handler": """
        sub, pub = endpoints("poll")
        subscription = T.staticSubscribe(sub, T.staticGetDataEventFilter(), busy)
        pub.publish(pub.createDataEntity(), SECOND)
        in_thread(sub.poll, 0, SECOND)
    """,
    # Handlers on middleware threads still busy after the middleware's shutdown wait.
    "async-handler": """
        sub, pub = endpoints("async")
        subscription = T.staticSubscribeAsync(sub, T.staticGetDataEventFilter(), busy)
        pub.publish(pub.createDataEntity(), SECOND)
    """,
    "notifier": """
        sub, pub = endpoints("notifier")
        subscription = T.staticSubscribeAsyncNotifier(sub, T.staticGetDataEventFilter(), busy)
        pub.publish(pub.createDataEntity(), SECOND)
    """,
    # Handlers that fail, again and again, while samples keep coming.
    "raising-handlers": """
        sub, pub = endpoints("raising")
        def fail(*_):
            started.set()
            raise ValueError("refused")
        subscriptions = [T.staticSubscribeAsync(sub, T.staticGetDataEventFilter(), fail),
                         T.staticSubscribeAsyncNotifier(sub, T.staticGetDataEventFilter(), fail),
                         T.staticSubscribe(sub, T.staticGetDataEventFilter(), fail)]
        def publish():
            while True:
                pub.publish(pub.createDataEntity(), SECOND)
        def poll():
            while True:
                try:
                    sub.poll(0, SECOND)
                except ValueError:
                    pass
        threading.Thread(target=publish, daemon=True).start()
        threading.Thread(target=poll, daemon=True).start()
    """,
    # A service implementation still running; its caller waits without the lock.
    "service": """
        class Busy:
            Recover = busy
        server = serve("service", Busy())
        in_thread(client("service").Recover)
    """,
    # The result of an implementation's future is read when the future says it is done.
    "future-callback": """
        class SlowResult:
            def add_done_callback(self, done):
                threading.Thread(target=done, args=(self,), daemon=True).start()
            result = busy
        class Later:
            def Recover(self):
                return SlowResult()
        server = serve("future", Later(), "Async")
        pending = client("future", "Async").Recover()
    """,
    "listener": """
        server = serve("listener", object())
        c = client("listener")
        registration = c.registerConnectionListener(busy)
    """,
    # Calls waiting without the lock, failed by the middleware's shutdown at exit.
    "waiting-calls": """
        lonely = client("nobody")
        futures = [client("nobody", "Async").Recover() for _ in range(4)]
        for _ in range(4):
            in_thread(lonely.DevConfig, "x")
        for future in futures:
            in_thread(future.get)
            in_thread(future.wait)
            in_thread(future.wait_for, LONG)
        sub, pub = endpoints("waiting")
        in_thread(sub.readDataEvents, T.staticGetDataEventFilter(), 0, LONG)
        # Every call has begun and, a while later, none has come back: they wait, and without
        # the lock, or this thread would not be running.
        calls = 4 + 3 * len(futures) + 1
        for _ in range(1000):
            if len(entered) == calls:
                break
            time.sleep(0.005)
        time.sleep(0.1)
        if len(entered) == calls and not returned:
            started.set()
    """,
}


@pytest.mark.parametrize("ending,status", [("", 0), ("sys.exit(3)", 3)], ids=["end", "exit-3"])
@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_exit_while_native_threads_are_busy(scenario, ending, status):
    # A run that never reached the state its scenario is about says so, and ends at once.
    code = PRELUDE + textwrap.dedent(SCENARIOS[scenario]) + textwrap.dedent("""
        if not started.wait(10):
            print("never started", flush=True)
            os._exit(4)
        time.sleep(0.02)
        print("leaving", flush=True)
    """) + ending
    results = run_many(code, RUNS)
    bad = [r for r in results if r != (status, "leaving\n", "")]
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])


# A program whose first timeout conversion comes in a __del__ at exit, when the import system is
# gone; it imports datetime itself only where its call needs a timedelta.
CONVERTED_AT_EXIT = """
import sys
import ModDovra, rivederu
{setup}

class AtExit:
    # Dropped when the interpreter clears this module at exit; keeps what __del__ uses, as the
    # module's names may be gone by then.
    def __init__(self):
        T = ModDovra.Dovra.MotorPositionTopic
        f, u, q = rivederu.ZebFactory(), rivederu.Uri("loop://exit/last"), rivederu.PsQosList()
        self.sub, self.pub = T.staticGetSubscriber(f, u, q, {{}}), T.staticGetPublisher(f, u, q, {{}})
        self.ReplyTimeQos, self.write, self.timeout = rivederu.ReplyTimeQos, sys.stdout.write, TIMEOUT

    def __del__(self):
        {call}

last = AtExit()
"""

PUBLISH = 'self.pub.publish(self.pub.createDataEntity(), self.timeout); self.write("read %d\\n" % len(self.sub.read(0)))'


@pytest.mark.parametrize("setup,call,printed", [
    ("TIMEOUT = 1.0", PUBLISH, "read 1"),
    ("import datetime\nTIMEOUT = datetime.timedelta(seconds=1)", PUBLISH, "read 1"),
    # Seconds to a reply time, and the reply time back as a timedelta.
    ("TIMEOUT = None", 'self.write("reply time %r\\n" % self.ReplyTimeQos(2.5).time.total_seconds())',
     "reply time 2.5"),
], ids=["publish-seconds", "publish-timedelta", "reply-time"])
def test_first_timeout_conversion_at_exit(setup, call, printed):
    code = CONVERTED_AT_EXIT.format(setup=setup, call=call)
    results = run_many(code, 5)
    bad = [r for r in results if r != (0, printed + "\n", "")]
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])
