"""What the AppCmds tests share: the command table, servers and clients on fresh addresses,
and implementations that record what they receive."""
import concurrent.futures
import datetime
import itertools
import threading
import time

import pytest

import ModDovra
import rivederu
from conftest import Progress, wait_until  # noqa: F401  (shared with the other suites)

Dovra = ModDovra.Dovra
AppCmds = Dovra.AppCmds
SyncClient = AppCmds.AppCmdsSync.AppCmdsSync
AsyncClient = AppCmds.AppCmdsAsync.AppCmdsAsync

# The 27 commands in their order, each with the kind of its argument: None, "text", "list"
# (of strings), or the class name of its parameter object ("SetupElem" for the payload list).
COMMANDS = [
    ("Recover", None), ("DevNames", None), ("DevInfo", None), ("DevStatus", "list"), ("DevConfig", "text"),
    ("Config", None), ("GetConfig", None), ("Setup", "SetupElem"), ("Simulate", "list"), ("StopSim", "list"),
    ("Ignore", "list"), ("StopIgn", "list"), ("HwInit", "list"), ("HwEnable", "list"), ("HwDisable", "list"),
    ("HwReset", "list"), ("Open", "text"), ("Close", "text"), ("SwitchOn", "SwitchOnParams"),
    ("SwitchOff", "text"), ("MoveAbs", "MoveAbsParams"), ("MoveByName", "MoveByNameParams"),
    ("StartTrack", "StartTrackParams"), ("StopTrack", "text"), ("TrackOffset", "TrackOffsetParams"),
    ("SetTipTilt", "SetTipTiltParams"), ("SetCustom", "SetCustomParams"),
]
NAMES = [name for name, _ in COMMANDS]
LISTS = [name for name, kind in COMMANDS if kind in ("list", "SetupElem")]

SERVICE = {"sync": AppCmds.AppCmdsSyncService, "async": AppCmds.AppCmdsAsyncService}
CLIENT = {"sync": AppCmds.AppCmdsSync, "async": AppCmds.AppCmdsAsync}

_addresses = itertools.count()
factory = rivederu.ZebFactory()


def qos(seconds=None):
    q = rivederu.RrQosList()
    if seconds is not None:
        q.append(rivederu.ReplyTimeQos(float(seconds)))
    return q


def fresh_base():
    return "loop://test/s%d" % next(_addresses)


def client(kind, address, seconds=5.0, properties=None):
    return CLIENT[kind].staticGetClient(factory, rivederu.Uri(address), qos(seconds), properties or {})


def reply_of(kind, call):
    """The reply of a command called through a client of `kind`: the future's result for async."""
    result = call()
    return result.get() if kind == "async" else result


def answer(kind, value):
    """A reply as an implementation of `kind` gives it: the value, or a done future of it."""
    if kind == "sync":
        return value
    future = concurrent.futures.Future()
    future.set_result(value)
    return future


class Recorder:
    """Answers every command with "<name>:<argument repr>" and records what it received."""

    def __init__(self, kind="sync"):
        self.kind = kind
        self.received = []
        self.threads = set()

    def __getattr__(self, name):
        if name not in NAMES:
            raise AttributeError(name)

        def command(*args):
            self.received.append((name, args))
            self.threads.add(threading.get_ident())
            return answer(self.kind, "%s:%r" % (name, args))
        return command


class Service:
    """A server on a fresh address with one service registered on it."""

    def __init__(self, kind, impl, name="AppCmds"):
        self.base = fresh_base()
        self.address = self.base + "/" + name
        self.server = rivederu.Server(factory, rivederu.Uri(self.base))
        SERVICE[kind].registerService(self.server, name, impl)

    def close(self):
        self.server.close()


@pytest.fixture
def serve():
    """serve(kind, impl) -> Service; every server is closed after the test."""
    made = []

    def make(kind, impl, name="AppCmds"):
        made.append(Service(kind, impl, name))
        return made[-1]
    yield make
    for service in made:
        service.close()


td = datetime.timedelta
