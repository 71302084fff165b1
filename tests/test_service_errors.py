"""Errors raised by a Python implementation, as the client sees them."""
import concurrent.futures
import threading

import pytest

from service_support import Dovra, answer, client, reply_of, serve  # noqa: F401

E = Dovra.ExceptionErr
KINDS = ["sync", "async"]


class Special(E):
    pass


class Raiser:
    """Raises what it is given, from the method itself."""

    def __init__(self, error):
        self.error = error

    def Recover(self):
        raise self.error


@pytest.mark.parametrize("service_kind", KINDS)
@pytest.mark.parametrize("client_kind", KINDS)
@pytest.mark.parametrize("raised,desc,code", [
    (E("jammed", 42), "jammed", 42), (E("desc only"), "desc only", 0), (E(), "", 0),
    (Special("subclass", -7), "subclass", -7), (E("dév ü", 2 ** 31 - 1), "dév ü", 2 ** 31 - 1),
])
def test_exception_err_reaches_the_client(serve, client_kind, service_kind, raised, desc, code):
    service = serve(service_kind, Raiser(raised))
    c = client(client_kind, service.address)
    with pytest.raises(E) as info:
        reply_of(client_kind, c.Recover)
    assert type(info.value) is E and str(info.value) == "::dovra::ExceptionErr"
    assert (info.value.getDesc(), info.value.getCode()) == (desc, code)


@pytest.mark.parametrize("service_kind", KINDS)
@pytest.mark.parametrize("client_kind", KINDS)
def test_other_errors_become_runtime_errors(serve, client_kind, service_kind):
    service = serve(service_kind, Raiser(ValueError("bad value")))
    c = client(client_kind, service.address)
    with pytest.raises(RuntimeError) as info:
        reply_of(client_kind, c.Recover)
    text = str(info.value)
    assert text.startswith("ValueError: bad value") and "Recover" in text  # the traceback's frames


def test_broken_factory_results():
    """An exception whose factory misbehaves leaves the command as pybind11's error."""
    class WrongFactory(Exception):
        @staticmethod
        def _cpp_exception_factory(args):
            return ["not a holder"]

    class RaisingFactory(Exception):
        @staticmethod
        def _cpp_exception_factory(args):
            raise KeyError("inside the factory")

    class SharedHolder(Exception):
        kept = []

        @classmethod
        def _cpp_exception_factory(cls, args):
            cls.kept.append(E._cpp_exception_factory(args))
            return cls.kept[-1]

    class Impl:
        def Recover(self):
            raise WrongFactory()

        def DevNames(self):
            raise RaisingFactory()

        def DevInfo(self):
            raise SharedHolder("x", 1)

        def Config(self):
            raise Special("passed on", 3)

    from service_support import Service
    service = Service("sync", Impl())
    try:
        c = client("sync", service.address)
        with pytest.raises(RuntimeError, match="Unable to cast Python instance of type <class 'list'> to C\\+\\+ "
                                                "type 'orv::pux::bindings::PuxPythonExceptionObjectPtr'"):
            c.Recover()
        with pytest.raises(KeyError, match="inside the factory"):
            c.DevNames()
        with pytest.raises(RuntimeError, match="instance has multiple references"):
            c.DevInfo()
        with pytest.raises(E):
            c.Config()
        assert (E.getDesc(), E.getCode()) == ("passed on", 3)
    finally:
        service.close()


def test_each_thread_reads_its_own_error(serve):
    """Two clients that catch ExceptionErr at the same time read their own description."""
    barrier = threading.Barrier(2)

    class Impl:
        def DevConfig(self, device):
            raise E(device, len(device))

    service = serve("sync", Impl())
    seen = {}

    def work(name):
        c = client("sync", service.address)
        for _ in range(20):
            try:
                c.DevConfig(name)
            except E as e:
                barrier.wait()
                seen.setdefault(name, set()).add((e.getDesc(), E.getCode()))
                barrier.wait()

    threads = [threading.Thread(target=work, args=(n,)) for n in ("first", "second one")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == {"first": {("first", 5)}, "second one": {("second one", 10)}}


class Completing:
    """An asynchronous implementation whose future completes as each test says."""

    def __init__(self, complete):
        self.complete = complete

    def Recover(self):
        future = concurrent.futures.Future()
        self.complete(future)
        return future


@pytest.mark.parametrize("client_kind", KINDS)
def test_errors_through_python_futures(serve, client_kind):
    """An error the Python future holds crosses as it was caught, unconverted."""
    cases = [
        (lambda f: f.set_exception(ValueError("from the future")), ValueError, "^from the future$"),
        (lambda f: f.set_exception(E("in a future", 5)), E, None),
        (lambda f: f.cancel(), concurrent.futures.CancelledError, None),
        (lambda f: f.set_result(None), RuntimeError, "Unable to cast Python instance of type <class 'NoneType'>"),
        (lambda f: f.set_result(12), RuntimeError, "Unable to cast Python instance of type <class 'int'>"),
    ]
    for complete, error, text in cases:
        service = serve("async", Completing(complete))
        c = client(client_kind, service.address)
        with pytest.raises(error, match=text) as info:
            reply_of(client_kind, c.Recover)
        if error is E:
            assert info.value.args == ("in a future", 5)


@pytest.mark.parametrize("result", [None, "plain text", 7, object()])
def test_async_implementation_without_a_future(serve, result):
    class Impl:
        def Recover(self):
            return result

    service = serve("async", Impl())
    with pytest.raises(RuntimeError, match="^AttributeError: .* object has no attribute 'add_done_callback'"):
        client("sync", service.address).Recover()


def test_add_done_callback_that_raises_or_is_not_callable(serve):
    class Raising:
        def add_done_callback(self, callback):
            raise LookupError("no callbacks today")

    class NotCallable:
        add_done_callback = 5

    class Impl:
        def Recover(self):
            return Raising()

        def DevNames(self):
            return NotCallable()

    service = serve("async", Impl())
    c = client("async", service.address)
    with pytest.raises(RuntimeError, match="^LookupError: no callbacks today"):
        c.Recover().get()
    with pytest.raises(RuntimeError, match="^TypeError: 'int' object is not callable"):
        c.DevNames().get()


class UnreadableArgs(E):
    @property
    def args(self):
        raise LookupError("no arguments today")


class VanishingArgs(E):
    @property
    def args(self):
        raise AttributeError("arguments gone")


class ArgsNotASequence(E):
    args = property(lambda self: 5)


@pytest.mark.parametrize("service_kind", KINDS)
@pytest.mark.parametrize("client_kind", KINDS)
@pytest.mark.parametrize("raised,text", [
    (UnreadableArgs("jammed", 42), "^LookupError: no arguments today"),
    (VanishingArgs("jammed", 42), "^AttributeError: arguments gone"),
    (ArgsNotASequence("jammed", 42), "^TypeError: 'int' object is not iterable"),
], ids=["raising", "attribute-error", "not-a-sequence"])
def test_error_reading_the_arguments_becomes_a_runtime_error(serve, client_kind, service_kind, raised, text):
    """Not an ExceptionErr made of nothing: the error that reading the arguments raised."""
    service = serve(service_kind, Raiser(raised))
    c = client(client_kind, service.address)
    with pytest.raises(RuntimeError, match=text) as info:
        reply_of(client_kind, c.Recover)
    assert not isinstance(info.value, E)
