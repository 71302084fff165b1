"""A forked child (os.fork, or multiprocessing's 'fork' start method) has none of its parent's
middleware threads. What it makes itself works as in any process; what it inherited fails at once
with a PuxException (closing it does nothing); no call waits beyond its reply time; the child ends
as promptly as a program that never forked; the parent goes on as before.

Each scenario runs in many fresh interpreters at once. A child that hangs is ended by its own
watchdog, which dumps its stack to stderr, and found by its parent, which waits for it a bounded
time: a hang is a failure, never a stuck suite."""
import os
import re
import textwrap

import pytest

# The address sanitizer's allocator (of this compiler) takes no care of fork: a child inherits
# its locks as held by whatever thread was allocating, starting or ending at the fork, and may
# hang in its first allocation. SANITIZED runs fork only once the parent's threads have settled,
# and leave out forking amid busy threads.
from conftest import EXIT_WORK, SANITIZED, run_many

RUNS = int(os.environ.get("DOVRA_FORK_RUNS", "20"))

PRELUDE = EXIT_WORK + textwrap.dedent(r"""
    import datetime, faulthandler, gc, os, signal, sys, threading, time, warnings
    # Python warns at every fork while other threads run, the middleware's included.
    warnings.filterwarnings("ignore", r"This process \(pid=\d+\) is multi-threaded", DeprecationWarning)
    import ModDovra, rivederu
    D = ModDovra.Dovra
    A = D.AppCmds
    T = D.MotorPositionTopic
    f = rivederu.ZebFactory()
    SECOND = datetime.timedelta(seconds=1)
    LONG = datetime.timedelta(seconds=30)
    ANY = T.staticGetDataEventFilter()
    INHERITED = "was made before this process was forked; a forked child makes its own"
    SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

    def settle():
        if SANITIZED:
            time.sleep(0.2)

    def uri(name):
        return rivederu.Uri("loop://fork/" + name)

    def endpoints(name):
        q = rivederu.PsQosList()
        return T.staticGetSubscriber(f, uri(name), q, {}), T.staticGetPublisher(f, uri(name), q, {})

    def sample(pub, name):
        x = pub.createDataEntity()
        x.setName(name)
        return x

    class Echo:
        def Recover(self):
            return "recovered by %d" % os.getpid()

    MINE = "recovered by %d"

    def serve(name):
        server = rivederu.Server(f, uri(name))
        A.AppCmdsSyncService.registerService(server, "S", Echo())
        return server

    def client(name, seconds=30, kind="Sync"):
        q = rivederu.RrQosList()
        q.append(rivederu.ReplyTimeQos(float(seconds)))
        return getattr(A, "AppCmds" + kind).staticGetClient(f, uri(name + "/S"), q, {})

    def figure(name, seconds):
        # A timing the test judged, shown with the test's results.
        print("figure %s %.4f" % (name, seconds))

    # The longest the modules' exit work may take in a child, where the middleware stops the
    # child's own threads: hundredths of a second. The fault this guards against was a wait of
    # the middleware's 5 s limit for its parent's threads, which the child does not have. The
    # rest of a child's end is the interpreter's and the system's, which a busy or sanitized
    # machine makes slow: it is shown, and bounded only as a hang. Where no exit work runs, the
    # same bound holds what the middleware adds to a child's end over a reference of the same run.
    PROMPT = 2.5

    def refused(call, within=2.0):
        # Fails at once with the error of an object made before the fork, not after its timeout
        # (30 s or none here).
        start = time.monotonic()
        try:
            call()
        except rivederu.PuxException as e:
            assert type(e) is rivederu.PuxException and str(e).endswith(INHERITED), repr(e)
        else:
            raise AssertionError("an inherited object worked")
        took = time.monotonic() - start
        assert took < within, took

    def times_out(call, seconds):
        # Fails with a TimeoutException after its reply time: not sooner, not much later. `call`
        # sends the request, so that the clock starts before its deadline does.
        start = time.monotonic()
        try:
            call()
        except rivederu.TimeoutException:
            pass
        else:
            raise AssertionError("a reply came")
        took = time.monotonic() - start
        figure("reply-time-%.1f" % seconds, took)
        assert seconds <= took < seconds + 2.0, took

    _left = {}

    def fork():
        # None in the child, the pid in the parent. A child that hangs is ended by an alarm after
        # 15 s, its stack dumped first; every forked process has its own, so none outlives its run.
        sys.stdout.flush()
        settle()
        r, w = os.pipe()
        pid = os.fork()
        if pid:
            os.close(w)
            _left[pid] = r
            return pid
        os.close(r)
        _left.clear()
        _left["pipe"] = w
        if not SANITIZED:
            # The stack it dumps needs a signal stack of its own, which the address sanitizer
            # cannot unmap when a thread that forked ends in the child.
            faulthandler.register(signal.SIGALRM, chain=True)
        signal.alarm(15)
        return None

    def leave(status=0):
        # Ends the child the way a program ends (the exit handlers run), telling the parent when.
        signal.alarm(0)
        os.write(_left["pipe"], repr(time.monotonic()).encode())
        sys.exit(status)

    def exit_work_done(seconds):
        # A forked child tells its parent how long its exit work took.
        if "pipe" in _left:
            os.write(_left["pipe"], (" %r" % seconds).encode())

    def reap(pid, status=0, bound=20):
        # The child's exit status checked; returns how long it took to end after its last
        # statement, and how long its exit work took (None where it ended without the
        # interpreter's exit: its last thread ended).
        deadline = time.monotonic() + bound
        while True:
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                raise AssertionError("the child hung")
            time.sleep(0.002)
        ended = time.monotonic()
        r = _left.pop(pid)
        told = os.read(r, 256).split()
        os.close(r)
        assert os.waitstatus_to_exitcode(raw) == status, os.waitstatus_to_exitcode(raw)
        left, exit_work = float(told[0]), (float(told[1]) if len(told) > 1 else None)
        return ended - left, exit_work

    def reaped_promptly(pid, status=0):
        took, exit_work = reap(pid, status)
        figure("child-end", took)
        figure("child-exit-work", exit_work)
        assert exit_work < PROMPT, exit_work
""")


FIGURE = re.compile(r"figure (\S+) (\d+\.\d+)\n?")


def run(code, runs=RUNS):
    """Runs the scenario in `runs` fresh interpreters; each must print only its figures, then
    "done". Prints the figures' spread."""
    results = run_many(PRELUDE + textwrap.dedent(code) + 'print("done")\n', runs)
    figures = {}
    bad = []
    for status, out, err in results:
        # Processes that share the output may write into each other's lines.
        for name, value in FIGURE.findall(out):
            figures.setdefault(name, []).append(float(value))
        if (status, FIGURE.sub("", out).split(), err) != (0, ["done"], ""):
            bad.append((status, out, err))
    for name, values in sorted(figures.items()):
        values.sort()
        print("%s: %d measured, median %.4f s, longest %.4f s" % (name, len(values), values[len(values) // 2],
                                                                  values[-1]))
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])


def with_child(parent, child, after="", status=7):
    """The parent's code, then a child that runs `child` and ends with `status`, promptly; then
    `after` in the parent."""
    return (textwrap.dedent(parent) + "child = fork()\nif child is None:\n"
            + textwrap.indent(textwrap.dedent(child), "    ") + "    leave(%d)\n" % status
            + "reaped_promptly(child, %d)\n" % status + textwrap.dedent(after))


# --- commands ---------------------------------------------------------------------------------

# The parent serves, has called (so its request/reply threads run), holds clients, a listener
# registration and a future its deadline keeper still waits on.
COMMAND_PARENT = """
    server = serve("parent")
    assert client("parent").Recover() == MINE % os.getpid()
    inherited = client("parent")
    inherited_async = client("parent", kind="Async")
    registration = inherited.registerConnectionListener(lambda up: None)
    pending = client("nobody", kind="Async").Recover()
"""

COMMAND_CHILDREN = {
    # The parent's server is not in the child: the request waits for a service and times out.
    "to-the-parents-server": """
        times_out(lambda: client("parent", 0.3).Recover(), 0.3)
        times_out(lambda: client("parent", 0.3, "Async").Recover().get(), 0.3)
        times_out(lambda: client("parent", 0.3).asyncConnect().get(), 0.3)
    """,
    # The child's own server, even at the parent's address, serves the child's clients.
    "to-the-childs-server": """
        own = serve("parent")
        mine = client("parent")
        up = threading.Event()
        listening = mine.registerConnectionListener(lambda is_up: is_up and up.set())
        assert mine.Recover() == MINE % os.getpid()
        assert client("parent", kind="Async").Recover().get() == MINE % os.getpid()
        mine.asyncConnect().get()
        assert up.wait(5)
    """,
    "through-inherited-clients": """
        for call in [inherited.Recover, inherited_async.Recover, lambda: inherited.DevConfig("x"),
                     inherited.asyncConnect, lambda: inherited.registerConnectionListener(print),
                     inherited.getPux, pending.get, pending.wait, lambda: pending.wait_for(LONG), pending.valid,
                     lambda: A.AppCmdsSyncService.registerService(server, "T", Echo()), lambda: server.uri]:
            refused(call)
        inherited.close()
        server.close()
        del inherited, inherited_async, registration, pending, server
        gc.collect()
    """,
    # A counter, not a flag: the child's own objects are inherited in turn by its child.
    "from-a-grandchild": """
        own = serve("child")
        mine = client("child")
        grandchild = fork()
        if grandchild is None:
            refused(mine.Recover)
            refused(inherited.Recover)
            again = serve("child")
            assert client("child").Recover() == MINE % os.getpid()
            leave(8)
        reaped_promptly(grandchild, 8)
        assert mine.Recover() == MINE % os.getpid()
    """,
}


@pytest.mark.parametrize("child", list(COMMAND_CHILDREN))
def test_command_in_a_forked_child(child):
    run(with_child(COMMAND_PARENT, COMMAND_CHILDREN[child], """
        assert client("parent").Recover() == MINE % os.getpid()
    """))


# --- publish/subscribe ------------------------------------------------------------------------

PUBSUB_PARENT = """
    sub, pub = endpoints("shared")
    mrv = T.staticGetMrvSubscriber(f, uri("shared"), rivederu.PsQosList(), {})
    received = threading.Event()
    handled = T.staticSubscribeAsync(sub, ANY, lambda s, e: received.set())
    polled = T.staticSubscribe(sub, ANY, lambda s, e: None)
    x = sample(pub, "parent")
    instance = pub.createInstancePublisher(x)
    pub.publish(x, SECOND)
    assert received.wait(5)
    access = rivederu.DataAccessClient(f, uri("shared"))
    x._internalWriteDa(access)
    pux = f.getPux(uri("shared"))
"""

PUBSUB_CHILDREN = {
    # Endpoints made in the child, at the parent's address too, exchange samples on the child's
    # own instance: polled and asynchronous handlers, reads, data access.
    "own-endpoints": """
        mine, mine_pub = endpoints("shared")
        assert [c[0] for c in f.getPux(uri("shared")).creations()] == ["subscriber", "publisher"]
        got = threading.Event()
        notified = threading.Event()
        asynchronous = T.staticSubscribeAsync(mine, ANY, lambda s, e: e.data.getName() == "child" and got.set())
        notifier = T.staticSubscribeAsyncNotifier(mine, ANY, lambda s: notified.set())
        names = []
        polling = T.staticSubscribe(mine, ANY, lambda s, e: names.append(e.data.getName()))
        recent = T.staticGetMrvSubscriber(f, uri("shared"), rivederu.PsQosList(), {})
        y = sample(mine_pub, "child")
        mine_pub.publish(y, SECOND)
        assert got.wait(5) and notified.wait(5)
        assert mine.poll(0, SECOND) == 1 and names == ["child"]
        assert [z.getName() for z in recent.readMostRecent(SECOND)] == ["child"]
        assert [z.getName() for z in mine.read(0)] == ["child"]
        own_access = rivederu.DataAccessClient(f, uri("shared"))
        info = rivederu.SampleInfo()
        x.cloneKey()._internalReadDa(own_access, info)
        assert not info.valid  # what the parent stored is in the parent's store, not the child's
        y.setUu(2.5)
        y._internalWriteDa(own_access)
        back = y.cloneKey()
        back._internalReadDa(own_access, info)
        assert info.valid and back.getUu() == 2.5
    """,
    "inherited-endpoints": """
        info = rivederu.SampleInfo()
        for call in [lambda: pub.publish(x, SECOND), lambda: pub.publishWithTimestamp(1.0, x, SECOND),
                     lambda: pub.createInstancePublisher(x), pub.createDataEntity, pub.getPux,
                     lambda: instance.publish(x, SECOND), lambda: sub.read(0), lambda: sub.readInstance(x),
                     lambda: sub.readInstanceValue(x, x.clone()), sub.loanedRead, lambda: sub.loanedReadInstance(x),
                     lambda: sub.readDataEvents(ANY, 0, LONG), lambda: sub.poll(0, LONG), sub.createDataEntity,
                     lambda: T.staticSubscribe(sub, ANY, print), lambda: T.staticSubscribeAsync(sub, ANY, print),
                     lambda: T.staticSubscribeAsyncNotifier(sub, ANY, print), lambda: mrv.readMostRecent(LONG),
                     lambda: x._internalReadDa(access, info), lambda: x._internalWriteDa(access),
                     lambda: T.staticCreateDataEntityDa(access), pux.getDefaultProperties,
                     lambda: pux.setDefaultProperty("k", "v"), pux.creations, lambda: T.staticCreateDataEntity(pux)]:
            refused(call)
        for endpoint in [instance, pub, sub, mrv]:
            endpoint.close()
        del handled, polled, instance, pub, sub, mrv, access, pux
        gc.collect()
    """,
}


@pytest.mark.parametrize("child", list(PUBSUB_CHILDREN))
def test_publish_subscribe_in_a_forked_child(child):
    run(with_child(PUBSUB_PARENT, PUBSUB_CHILDREN[child], """
        received.clear()
        pub.publish(x, SECOND)
        assert received.wait(5) and len(sub.read(0)) == 2
    """))


# --- the child's end and the parent's life after the fork -------------------------------------

@pytest.mark.parametrize("status", [0, 3])
def test_child_ends_promptly_while_the_parent_is_busy(status):
    run(with_child("""
        server = serve("busy")
        sub, pub = endpoints("busy")
        handled = T.staticSubscribeAsync(sub, ANY, lambda s, e: sum(range(1000)))
        notified = T.staticSubscribeAsyncNotifier(sub, ANY, lambda s: None)
        listening = client("busy")
        listened = listening.registerConnectionListener(lambda up: None)
        waiting = [client("nobody", kind="Async").Recover() for _ in range(3)]
        x = sample(pub, "busy")
        for _ in range(50):
            pub.publish(x, SECOND)
        assert client("busy").Recover() == MINE % os.getpid()
    """, "pass\n", status=status))


def test_parent_keeps_working_after_forks():
    """The fork handlers hold the process-wide locks while forking and let them go in the
    parent: after each fork it makes endpoints, clients, servers, data access and threads."""
    run("""
        sub, pub = endpoints("kept")
        names, arrived = [], threading.Event()
        handled = T.staticSubscribeAsync(sub, ANY, lambda s, e: (names.append(e.data.getName()), arrived.set()))
        server = serve("kept")
        c = client("kept")
        told = []
        registration = c.registerConnectionListener(told.append)
        for i in range(3):
            child = fork()
            if child is None:
                # What the child does with what it inherited stays in the child.
                for thing in [sub, pub, c, server]:
                    thing.close()
                del handled, registration, sub, pub, c, server
                gc.collect()
                leave()
            reaped_promptly(child)
            arrived.clear()
            pub.publish(sample(pub, "after %d" % i), SECOND)
            assert arrived.wait(5)
            assert c.Recover() == MINE % os.getpid()
            assert client("kept", kind="Async").Recover().get() == MINE % os.getpid()
            new_sub, new_pub = endpoints("new%d" % i)
            polled = T.staticSubscribeAsync(new_sub, ANY, lambda s, e: None)
            new_pub.publish(sample(new_pub, "new"), SECOND)
            assert [y.getName() for y in new_sub.read(0)] == ["new"]
            other = serve("other%d" % i)
            assert client("other%d" % i).Recover() == MINE % os.getpid()
            access = rivederu.DataAccessClient(f, uri("kept"))
            y = sample(pub, "stored")
            y._internalWriteDa(access)
        assert names == ["after 0", "after 1", "after 2"]
        deadline = time.monotonic() + 5
        while told != [True] and time.monotonic() < deadline:
            time.sleep(0.005)
        assert told == [True]
        server.close()
        while told != [True, False] and time.monotonic() < deadline:
            time.sleep(0.005)
        assert told == [True, False]
    """)


def test_multiprocessing_pool_with_fork():
    run("""
        import multiprocessing
        server = serve("pool")
        sub, pub = endpoints("pool")
        handled = T.staticSubscribeAsync(sub, ANY, lambda s, e: None)
        pub.publish(sample(pub, "parent"), SECOND)
        assert client("pool").Recover() == MINE % os.getpid()

        def work(i):
            s, p = endpoints("pool/%d" % i)
            got = threading.Event()
            subscription = T.staticSubscribeAsync(s, ANY, lambda *_: got.set())
            p.publish(sample(p, "w%d" % i), SECOND)
            assert got.wait(5)
            own = serve("pool/%d" % i)
            times_out(lambda: client("nobody", 0.2).Recover(), 0.2)
            return [y.getName() for y in s.read(0)], client("pool/%d" % i).Recover() == MINE % os.getpid()

        def ended(pool):
            # How long closing and joining the pool takes: its workers' ends.
            start = time.monotonic()
            pool.close()
            pool.join()
            return time.monotonic() - start

        # The same pool, forked from the same process, whose workers leave at once: how long
        # three forked workers take to end on this machine now.
        settle()
        reference = multiprocessing.get_context("fork").Pool(3)
        assert reference.map(abs, range(6)) == list(range(6))
        reference_took = ended(reference)
        settle()
        pool = multiprocessing.get_context("fork").Pool(3)
        try:
            results = pool.map_async(work, range(6)).get(20)
        except multiprocessing.TimeoutError:
            pool.terminate()  # a hung worker would hold the output open: nobody could read this run's end
            raise
        took = ended(pool)
        figure("reference-pool-end", reference_took)
        figure("pool-end", took)
        assert results == [(["w%d" % i], True) for i in range(6)], results
        assert took < reference_took + PROMPT, (took, reference_took)
        assert client("pool").Recover() == MINE % os.getpid()
    """)


# --- a fork inside a callback ------------------------------------------------------------------

# How each kind of callback is set up and provoked; `callback` takes any arguments.
CALLBACKS = {
    "handler": """
        sub, pub = endpoints("callback")
        subscription = T.staticSubscribeAsync(sub, ANY, callback)
        pub.publish(sample(pub, "x"), SECOND)
    """,
    "notifier": """
        sub, pub = endpoints("callback")
        subscription = T.staticSubscribeAsyncNotifier(sub, ANY, callback)
        pub.publish(sample(pub, "x"), SECOND)
    """,
    # Told that the service came up, among other listeners.
    "listener": """
        c = client("callback")
        registrations = [c.registerConnectionListener(lambda up: None),
                         c.registerConnectionListener(callback),
                         c.registerConnectionListener(lambda up: None)]
        server = serve("callback")
    """,
    "command": """
        class Forking:
            def Recover(self):
                callback()
                return "recovered"
        server = rivederu.Server(f, uri("callback"))
        A.AppCmdsSyncService.registerService(server, "S", Forking())
        assert client("callback").Recover() == "recovered"
    """,
}

# How the child's callback ends, and the child's exit status. A child that made middleware
# objects of its own ends with os._exit: their threads would outlive its last Python thread.
ENDINGS = {"return": ("", 0), "raise": ("raise RuntimeError('raised in the child')", 0),
           "exit": ("sys.exit(3)", 0), "own-objects": ("made_own()\nos._exit(6)", 6)}

FORK_IN_CALLBACK = """
    def made_own():
        # A server, a client, endpoints and a subscription of the child's own, all at work.
        own = serve("own")
        assert client("own").Recover() == MINE % os.getpid()
        sub, pub = endpoints("own")
        got = threading.Event()
        subscription = T.staticSubscribeAsync(sub, ANY, lambda s, e: got.set())
        pub.publish(sample(pub, "own"), SECOND)
        assert got.wait(5)

    def forked_in(start):
        # The pid of a child forked by the first call of the callback that start() sets up. The
        # child notes when its callback ends, then ends it as the scenario says. Meanwhile the
        # parent waits without running (a sanitized child may inherit the allocator's lock).
        children, forked = [], threading.Event()

        def callback(*_):
            if children:
                return
            child = fork()
            if child:
                children.append(child)
                forked.set()
                return
            if ENDING:
                # What the thread's error report prints is no concern here.
                os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
            os.write(_left["pipe"], repr(time.monotonic()).encode())
            exec(ENDING)

        start(callback)
        assert forked.wait(10), "the callback never ran"
        return children[0]

    # The same fork on a thread of Python's: its child ends as soon as its thread has.
    thread_took = reap(forked_in(lambda target: threading.Thread(target=target).start()), STATUS)[0]

    def middleware(target):
        global callback
        callback = target
        exec(textwrap.dedent(SETUP), globals())

    # Neither child runs the interpreter's exit: each ends when its last thread does. Judged
    # against the Python thread's child of this same run, so that only what the middleware adds
    # counts; the fault was a loop going on in the child until its watchdog ended it.
    took = reap(forked_in(middleware), STATUS)[0]
    figure("thread-child-end", thread_took)
    figure("middleware-child-end", took)
    assert took - thread_took < PROMPT, (took, thread_took)
"""


@pytest.mark.parametrize("ending", list(ENDINGS))
@pytest.mark.parametrize("kind", list(CALLBACKS))
def test_child_forked_in_a_callback_ends_with_its_thread(kind, ending):
    """A child forked on a middleware thread, inside a handler, a notifier, a connection listener
    or a served command, whose callback then returns, raises or exits, ends as a child forked on a
    Python thread does: at once, with status 0; one that made middleware objects of its own ends
    with the status it gives os._exit. The middleware's loop that the thread ran is the parent's;
    it goes no further in the child."""
    run("import textwrap\nENDING, STATUS = %r\nSETUP = %r\n" % (ENDINGS[ending], CALLBACKS[kind])
        + textwrap.dedent(FORK_IN_CALLBACK))


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator hangs children forked amid allocations")
def test_poll_under_way_at_a_fork_fails_in_the_child():
    """A handler of poll forks and returns: in the child, the poll calls no other handler (they are
    the parent's) and fails as every use of an inherited subscriber does, while another thread
    publishes. Ten forks in each run."""
    run("""
        sub, pub = endpoints("polled")
        parent = os.getpid()
        wanted, children, called_in_child = [], [], []

        def handler(s, e):
            if os.getpid() != parent:
                called_in_child.append(e)
            elif wanted:
                wanted.clear()
                children.append(fork())

        subscriptions = [T.staticSubscribe(sub, ANY, handler) for _ in range(300)]
        stop = threading.Event()
        x = sample(pub, "busy")

        def publish():
            while not stop.is_set():
                pub.publish(x, SECOND)

        publisher = threading.Thread(target=publish)
        publisher.start()
        for _ in range(10):
            wanted.append(True)
            children.clear()
            try:
                while not children:
                    sub.poll(0, SECOND)
            except rivederu.PuxException as e:
                assert children == [None] and str(e).endswith(INHERITED), repr(e)
                assert not called_in_child, len(called_in_child)
                leave(5)
            assert children != [None], "the poll returned in the child"
            reaped_promptly(children[0], 5)
        stop.set()
        publisher.join()
    """)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator hangs children forked amid allocations")
def test_forks_while_parent_threads_are_busy():
    """Forks while Python threads publish, poll, read, command and make and drop endpoints and
    clients, and handlers run: locks are held at random moments. No child hangs, whatever it
    inherited: inherited objects fail, its own work. The parents' threads keep every processor
    busy, so timings are loose here (the waits that inherited objects would make are 30 s or
    forever); the quieter tests above measure them."""
    run("""
        sub, pub = endpoints("busy")
        mrv = T.staticGetMrvSubscriber(f, uri("busy"), rivederu.PsQosList(), {})
        handled = T.staticSubscribeAsync(sub, ANY, lambda s, e: sum(range(200)))
        polled = T.staticSubscribe(sub, ANY, lambda s, e: None)
        none = T.staticGetDataEventFilter()
        none.setInstanceState(rivederu.InstanceState.DISPOSED)  # matches nothing published here
        server = serve("busy")
        c, ac = client("busy"), client("busy", kind="Async")
        access = rivederu.DataAccessClient(f, uri("busy"))
        x = sample(pub, "busy")
        stop = threading.Event()
        threads = []

        def forever(step):
            def run():
                while not stop.is_set():
                    step()
            threads.append(threading.Thread(target=run, daemon=True))
            threads[-1].start()

        def churn():
            s, p = endpoints("churn")
            subscription = T.staticSubscribeAsync(s, ANY, lambda *_: None)
            p.publish(x, SECOND)
            cl = client("busy")
            registration = cl.registerConnectionListener(lambda up: None)
            cl.Recover()
            T.staticCreateDataEntityDa(rivederu.DataAccessClient(f, uri("churn")))

        def store():
            y = x.clone()
            y._internalWriteDa(access)
            y._internalReadDa(access, rivederu.SampleInfo())

        forever(lambda: pub.publish(x, SECOND))
        forever(lambda: sub.poll(0, SECOND))
        forever(lambda: sub.readDataEvents(none, 0, datetime.timedelta(milliseconds=50)))
        forever(lambda: mrv.readMostRecent(SECOND))
        forever(c.Recover)
        forever(lambda: ac.Recover().get())
        forever(churn)
        forever(store)
        time.sleep(0.05)
        for i in range(10):
            time.sleep(0.01 * (i % 3))
            child = fork()
            if child is None:
                future = client("busy", kind="Async").Recover()   # in the child, unanswered: nobody serves
                for call in [lambda: pub.publish(x, SECOND), lambda: sub.poll(0, LONG), lambda: sub.read(0),
                             lambda: sub.readDataEvents(none, 0, LONG), lambda: mrv.readMostRecent(LONG),
                             c.Recover, ac.Recover, lambda: x._internalReadDa(access, rivederu.SampleInfo()),
                             lambda: A.AppCmdsSyncService.registerService(server, "T", Echo())]:
                    refused(call, within=5)
                mine, mine_pub = endpoints("busy")
                got = threading.Event()
                subscription = T.staticSubscribeAsync(mine, ANY, lambda *_: got.set())
                mine_pub.publish(x, SECOND)
                assert got.wait(5)
                own = serve("busy")
                assert client("busy").Recover() == MINE % os.getpid()
                assert future.get() == MINE % os.getpid()   # answered once the child serves
                for thing in [sub, pub, mrv, c, ac, server]:
                    thing.close()
                leave(9)
            reap(child, 9)
        stop.set()
        for thread in threads:
            thread.join(10)
        assert not any(thread.is_alive() for thread in threads)
    """)
