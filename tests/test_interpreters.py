"""Our native modules load only in the main interpreter: a subinterpreter's import is refused
before anything is registered, and the main interpreter imports and uses them normally, before
or after such a refusal. Every case runs in many fresh interpreters, as many at once as there are
cores."""
import os
import textwrap

import pytest

from conftest import run_many

RUNS = int(os.environ.get("DOVRA_INTERPRETER_RUNS", "20"))

# What the main interpreter does with each module to show that it really works.
USE = {
    "ModDovra": """
        import ModDovra, rivederu
        T = ModDovra.Dovra.MotorPositionTopic
        f, u, q = rivederu.ZebFactory(), rivederu.Uri("loop://x/y"), rivederu.PsQosList()
        sub = T.staticGetSubscriber(f, u, q, {})
        pub = T.staticGetPublisher(f, u, q, {})
        x = pub.createDataEntity()
        x.setName("m")
        x.setUu(1.5)
        pub.publish(x, 1.0)
        (got,) = sub.read(0)
        assert (type(got), got.getName(), got.getUu()) == (T, "m", 1.5)
    """,
    "rivederu": """
        import rivederu
        q = rivederu.RrQosList()
        q.append(rivederu.ReplyTimeQos(2.5))
        assert q[0].time.total_seconds() == 2.5
        assert str(rivederu.ZebFactory().getPux(rivederu.Uri("loop://x/y")).creations()) == "[]"
    """,
    "dovra_native": """
        import dovra_native, ModDovra
        try:
            dovra_native.throw_exception_err("thrown", 3)
        except ModDovra.Dovra.ExceptionErr as e:
            assert (e.getDesc(), e.getCode()) == ("thrown", 3)
        else:
            raise AssertionError("nothing raised")
    """,
}

SUBINTERPRETER = """
import _xxsubinterpreters as interpreters
{main_import}
interp = interpreters.create(isolated={isolated})
interpreters.run_string(interp, '''
try:
    import {name}
except ImportError as e:
    print("ImportError:", e, flush=True)
else:
    print("imported", flush=True)
''')
interpreters.destroy(interp)
print("destroyed")
"""


@pytest.mark.parametrize("order", ["sub-first", "main-first"])
@pytest.mark.parametrize("isolated", [True, False], ids=["isolated", "legacy"])
@pytest.mark.parametrize("name", list(USE))
def test_subinterpreter_is_refused(name, isolated, order):
    main_first = order == "main-first"
    code = SUBINTERPRETER.format(name=name, isolated=isolated, main_import="import " + name if main_first else "")
    code += textwrap.dedent(USE[name]) + 'print("used")\n'
    if isolated and main_first:
        # An isolated interpreter refuses a single-phase module that another interpreter has
        # loaded before calling its entry point.
        refusal = "ImportError: module %s does not support loading in subinterpreters" % name
    else:
        refusal = "ImportError: %s: loads only in the main interpreter, not in a subinterpreter " \
                  "(its bindings keep one state for the whole process)" % name
    expected = (0, "%s\ndestroyed\nused\n" % refusal, "")
    results = run_many(code, RUNS)
    bad = [r for r in results if r != expected]
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])


@pytest.mark.parametrize("name", list(USE))
def test_import_again_in_main(name):
    # Removed from sys.modules and imported again, then reloaded: the same classes and functions
    # (the body ran once), and the module still works.
    code = textwrap.dedent("""
        import importlib, sys
        first = importlib.import_module("{name}")
        kept = {{k: v for k, v in vars(first).items() if not k.startswith("__")}}
        del sys.modules["{name}"]
        again = importlib.import_module("{name}")
        assert importlib.reload(again) is again and sys.modules["{name}"] is again
        assert {{k: getattr(again, k) for k in kept}} == kept, "contents changed"
    """).format(name=name) + textwrap.dedent(USE[name]) + 'print("used")\n'
    results = run_many(code, RUNS)
    bad = [r for r in results if r != (0, "used\n", "")]
    assert not bad, "%d of %d runs: %r" % (len(bad), len(results), bad[0])
