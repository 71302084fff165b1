"""Commands from client to a Python implementation and back, for every command, both clients and
both ways of implementing the service."""
import gc
import sys
import threading

import pytest

import rivederu
from conftest import equal, filled
from service_support import AppCmds, COMMANDS, Dovra, NAMES, Recorder, client, factory, reply_of, serve  # noqa: F401

KINDS = ["sync", "async"]


def parameter_object(type_name, address):
    """An instance of a parameter class with a value in every field."""
    from test_datatypes import TYPES
    return filled(factory.getPux(rivederu.Uri(address)), TYPES, type_name, 1)


def same_content(got, expected):
    """What an implementation receives: equal to what was sent, and, for parameter objects, its
    own objects (as after transport), never the caller's."""
    from test_datatypes import TYPES
    if isinstance(expected, (str, type(None))):
        return got == expected
    if isinstance(expected, list):
        return (isinstance(got, list) and len(got) == len(expected)
                and all(same_content(g, e) for g, e in zip(got, expected)))
    return equal(TYPES, "type:" + type(expected).__name__, got, expected, copy=True)


def cases(kind, address):
    """(argument passed, argument the implementation should receive) for a command's kind."""
    if kind is None:
        return [((), ())]
    if kind == "text":
        return [(("dév ü",), ("dév ü",)), ((b"raw bytes",), ("raw bytes",)), ((bytearray(b"ba"),), ("ba",))]
    if kind == "list":
        return [((["a", "β"],), (["a", "β"],)), ((("t", b"b"),), (["t", "b"],)), (([],), ([],)),
                (([str(i) for i in range(150)],), ([str(i) for i in range(150)],))]
    obj = parameter_object(kind, address)
    if kind == "SetupElem":
        return [(([None],), ([None],)), (([],), ([],)), (([obj, None],), ([obj, None],)), (((obj,),), ([obj],))]
    return [((None,), (None,)), ((obj,), (obj,))]


@pytest.mark.parametrize("service_kind", KINDS)
@pytest.mark.parametrize("client_kind", KINDS)
@pytest.mark.parametrize("name,kind", COMMANDS, ids=NAMES)
def test_every_command(serve, client_kind, service_kind, name, kind):
    impl = Recorder(service_kind)
    service = serve(service_kind, impl)
    c = client(client_kind, service.address)
    for sent, received in cases(kind, service.address):
        impl.received.clear()
        reply = reply_of(client_kind, lambda: getattr(c, name)(*sent))
        ((command, got),) = impl.received
        assert command == name and len(got) == len(received)
        assert all(same_content(g, e) for g, e in zip(got, received))
        assert reply == "%s:%r" % (name, got)
    assert impl.threads and threading.get_ident() not in impl.threads  # ran on the server's threads


@pytest.mark.parametrize("client_kind", KINDS)
def test_wrong_arguments(serve, client_kind):
    impl = Recorder()
    service = serve("sync", impl)
    c = client(client_kind, service.address)
    cls = type(c)
    bad = [
        (c.DevStatus, ("a single string",)), (c.DevStatus, (b"bytes",)), (c.DevStatus, (None,)),
        (c.DevStatus, ([1, 2],)), (c.DevStatus, ([None],)), (c.DevConfig, (None,)), (c.DevConfig, (5,)),
        (c.DevConfig, ("lone \ud800 surrogate",)), (c.DevStatus, (["\udfff"],)), (c.Recover, ("extra",)),
        (c.DevConfig, ()), (c.Setup, ("text",)), (c.Setup, ([object()],)), (c.SwitchOn, (object(),)),
        (cls.Recover, (None,)), (cls.DevConfig, (None, "x")), (cls.close, (None,)), (cls.getPux, (None,)),
        (cls.serviceDescription, (None,)), (cls.asyncConnect, (None,)), (cls.DevStatus, (object(), ["a"])),
    ]
    for method, args in bad:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            method(*args)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        c.DevConfig(device="x")
    assert impl.received == []  # nothing reached the implementation


def test_replies(serve):
    class Impl:
        def Recover(self):
            return "é"

        def DevNames(self):
            return b"raw \x01 bytes"

        def DevInfo(self):
            return b"not \xff utf-8"

        def Config(self):
            return None

        def GetConfig(self):
            return 42

        def DevConfig(self, device):
            return device

    service = serve("sync", Impl())
    c = client("sync", service.address)
    assert c.Recover() == "é"
    assert c.DevNames() == "raw \x01 bytes"
    with pytest.raises(UnicodeDecodeError):
        c.DevInfo()
    for bad in (c.Config, c.GetConfig):
        with pytest.raises(RuntimeError, match="Unable to cast Python instance of type <class '(NoneType|int)'> "
                                                "to C\\+\\+ type '(std::string|std::__cxx11::basic_string.*)'"):
            bad()
    assert c.DevConfig("still fine") == "still fine"  # no reply lost, the client stays usable
    ac = client("async", service.address)
    future = ac.DevInfo()
    with pytest.raises(UnicodeDecodeError):
        future.get()
    assert ac.Recover().get() == "é"


@pytest.mark.parametrize("client_kind", KINDS)
def test_undecodable_text_reaches_no_method(serve, client_kind):
    impl = Recorder()
    service = serve("sync", impl)
    c = client(client_kind, service.address)
    for call in (lambda: c.DevConfig(b"\xff\xfe"), lambda: c.DevStatus(["fine", b"\xc3"])):
        with pytest.raises(RuntimeError, match="^UnicodeDecodeError: 'utf-8' codec can't decode"):
            reply_of(client_kind, call)
    assert impl.received == []
    assert reply_of(client_kind, lambda: c.DevConfig(b"ok")) == "DevConfig:('ok',)"


def test_list_argument_is_a_copy(serve):
    class Impl:
        def DevStatus(self, devices):
            devices.append("added by the service")
            return str(len(devices))

    service = serve("sync", Impl())
    c = client("sync", service.address)
    devices = ["one"]
    assert c.DevStatus(devices) == "2"
    assert devices == ["one"]
    assert c.DevStatus(devices) == "2"


@pytest.mark.parametrize("client_kind", KINDS)
def test_method_lookup_is_fresh(serve, client_kind):
    class Impl:
        pass

    impl = Impl()
    service = serve("sync", impl)
    c = client(client_kind, service.address)
    with pytest.raises(RuntimeError, match="^AttributeError: 'Impl' object has no attribute 'Recover'"):
        reply_of(client_kind, c.Recover)
    impl.Recover = lambda: "added"
    assert reply_of(client_kind, c.Recover) == "added"
    impl.Recover = lambda: "replaced"
    assert reply_of(client_kind, c.Recover) == "replaced"
    del impl.Recover
    with pytest.raises(RuntimeError, match="^AttributeError"):
        reply_of(client_kind, c.Recover)


def test_none_as_implementation(serve):
    service = serve("sync", None)
    c = client("sync", service.address)
    with pytest.raises(RuntimeError, match="^AttributeError: 'NoneType' object has no attribute 'Open'"):
        c.Open("x")


def test_one_implementation_registered_twice():
    """Each registration holds its own reference; each wrapper answers its own way."""
    impl = Recorder("sync")
    base = sys.getrefcount(impl)
    server = rivederu.Server(factory, rivederu.Uri("loop://test/twice"))
    AppCmds.AppCmdsSyncService.registerService(server, "A", impl)
    AppCmds.AppCmdsAsyncService.registerService(server, "B", impl)
    assert sys.getrefcount(impl) == base + 2
    assert client("sync", "loop://test/twice/A").Recover() == "Recover:()"
    with pytest.raises(RuntimeError, match="^AttributeError: 'str' object has no attribute 'add_done_callback'"):
        client("async", "loop://test/twice/B").Recover().get()
    server.close()
    gc.collect()
    assert sys.getrefcount(impl) == base


def test_many_threads_many_clients(serve):
    impl = Recorder()
    service = serve("sync", impl)
    errors = []

    def work(n):
        try:
            c = client("sync" if n % 2 else "async", service.address)
            for i in range(50):
                assert reply_of("sync" if n % 2 else "async", lambda: c.DevConfig("%d-%d" % (n, i))) == \
                    "DevConfig:('%d-%d',)" % (n, i)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(impl.received) == 400
    assert len(impl.threads) > 1  # the server answers on more than one thread
