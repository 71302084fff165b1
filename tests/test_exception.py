"""ExceptionErr, carried from native code to Python and back."""
import threading

import pytest

import ModDovra
import dovra_native
import rivederu
from conftest import run_python

E = ModDovra.Dovra.ExceptionErr


def catch(desc, code):
    with pytest.raises(E) as info:
        dovra_native.throw_exception_err(desc, code)
    return info.value


def carried(carrier):
    """What the native exception thrown by a carrier holds, seen from Python."""
    with pytest.raises(E):
        carrier.throw_cpp_exception()
    return E.getDesc(), E.getCode()


def test_class_shape():
    assert E.__module__ == "ModDovra.Dovra" and E.__name__ == "ExceptionErr"
    assert issubclass(E, rivederu.PuxException)
    assert E.__doc__ is None
    assert E.getDesc.__doc__ == "getDesc() -> str\n\nReturn value of desc\n"
    assert E.getCode.__doc__ == "getCode() -> int\n\nReturn value of code\n"
    assert E._new_instance.__doc__.endswith("\nCreate new instance and transfer member fields to it\n")
    assert E.__del__() is None


def test_native_to_python():
    first = catch("first description", 7)
    assert str(first) == "::dovra::ExceptionErr" and first.args == ("::dovra::ExceptionErr",)
    assert (first.getDesc(), first.getCode()) == ("first description", 7)
    assert (E.getDesc(), E.getCode()) == ("first description", 7)
    # The values are those of the latest translation, whichever exception object asks.
    catch("second", -2)
    assert (first.getDesc(), first.getCode()) == ("second", -2)
    # Python-made instances read the same values, not their own arguments.
    assert E("mine", 1).getDesc() == "second"


def test_undecodable_description():
    with pytest.raises(E):
        dovra_native.throw_exception_err_bytes(b"bad \xff text", 3)
    with pytest.raises(UnicodeDecodeError):
        E.getDesc()
    assert E.getCode() == 3


def test_other_native_exceptions_pass_to_later_translators():
    with pytest.raises(rivederu.PuxException) as info:
        dovra_native.throw_pux_error("middleware trouble")
    assert not isinstance(info.value, E)
    assert str(info.value) == "middleware trouble"


@pytest.mark.parametrize("args,expected,stderr", [
    (["text", 5, "third"], ("text", 5), ""),
    (("only",), ("only", 0), ""),
    ([], ("", 0), ""),
    (["text", "not a number"], ("text", 0), "cast fail"),
    ([12, 5], ("", 0), "cast fail"),
    (["text", 2 ** 31], ("text", 0), "cast fail"),
    (["text", 1.5], ("text", 0), "cast fail"),
    (42, ("", 0), "general fail"),
    (["é ü", -(2 ** 31)], ("é ü", -(2 ** 31)), ""),
], ids=["list", "tuple", "empty", "bad-code", "bad-desc", "code-range", "code-float", "not-sequence", "edges"])
def test_cpp_exception_factory(capfd, args, expected, stderr):
    before = list(args) if isinstance(args, list) else args
    carrier = E._cpp_exception_factory(args)
    err = capfd.readouterr().err
    assert isinstance(carrier, rivederu.PuxPythonExceptionObjectPtr)
    assert args == before  # read, never changed
    if stderr:
        assert err.startswith("cpp_exception_factory for ExceptionErrExc %s: " % stderr)
        assert err.count("\n") == 1
    else:
        assert err == ""
    assert carried(carrier) == expected


def test_factory_on_an_instance_and_from_a_raised_exception():
    try:
        raise E("raised in python", 9)
    except E as e:
        assert carried(e._cpp_exception_factory(list(e.args))) == ("raised in python", 9)
    # A translated exception re-raised carries only its message.
    caught = catch("remote", 4)
    assert carried(caught._cpp_exception_factory(list(caught.args))) == ("::dovra::ExceptionErr", 0)


def test_new_instance_snapshots_the_values():
    catch("at snapshot", 11)
    snapshot = E._new_instance()
    assert snapshot is not E and issubclass(snapshot, E)
    assert snapshot.__module__ == "ModDovra.Dovra" and snapshot.__name__ == "ExceptionErr"
    catch("later", 12)
    assert (snapshot.getDesc(), snapshot.getCode()) == ("at snapshot", 11)
    assert (E.getDesc(), E.getCode()) == ("later", 12)
    instance = snapshot("x", 1)
    del instance  # finalising an instance leaves the snapshot's values in place
    assert snapshot.getDesc() == "at snapshot"
    assert carried(snapshot._cpp_exception_factory(["from snapshot", 2])) == ("from snapshot", 2)


def test_each_thread_reads_its_own_translation():
    barrier = threading.Barrier(2)
    seen = {}

    def worker(name, code):
        try:
            dovra_native.throw_exception_err(name, code)
        except E as e:
            barrier.wait()  # both threads have translated before either reads
            seen[name] = (e.getDesc(), E.getCode())

    threads = [threading.Thread(target=worker, args=(n, c)) for n, c in (("alpha", 1), ("beta", 2))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert seen == {"alpha": ("alpha", 1), "beta": ("beta", 2)}


def test_interpreter_exits_cleanly_with_class_and_instance_alive():
    out = run_python(
        "import ModDovra, dovra_native\n"
        "E = ModDovra.Dovra.ExceptionErr\n"
        "S = E._new_instance()\n"
        "try:\n    dovra_native.throw_exception_err('kept', 1)\nexcept E as e:\n    kept = e\n"
        "print(kept.getDesc())\n")
    assert (out.returncode, out.stdout, out.stderr) == (0, "kept\n", "")
