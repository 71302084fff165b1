"""Parameter objects across the command service, with classes standing in for the type units
(in a fresh interpreter, so the classes registered there reach no other test)."""
import textwrap

from conftest import run_python
from service_support import COMMANDS

SCRIPT = textwrap.dedent("""
    import concurrent.futures
    import ModDovra, rivederu, service_native
    A = ModDovra.Dovra.AppCmds
    f = rivederu.ZebFactory()
    pux = f.getPux(rivederu.Uri("loop://x"))
    COMMANDS = %r

    class Impl:
        def __init__(self, kind):
            self.kind, self.received = kind, []
        def __getattr__(self, name):
            def command(argument):
                self.received.append(argument)
                if self.kind == "sync":
                    return name
                future = concurrent.futures.Future()
                future.set_result(name)
                return future
            return command

    checked = 0
    for service_kind in ("sync", "async"):
        impl = Impl(service_kind)
        server = rivederu.Server(f, rivederu.Uri("loop://params/" + service_kind))
        getattr(A, "AppCmds%%sService" %% service_kind.capitalize()).registerService(server, "P", impl)
        for client_kind in ("sync", "async"):
            module = getattr(A, "AppCmds" + client_kind.capitalize())
            c = module.staticGetClient(f, rivederu.Uri("loop://params/%%s/P" %% service_kind), rivederu.RrQosList(), {})
            for name, type_name in COMMANDS:
                made = getattr(service_native, "new" + type_name)
                one, two = made(pux), made(pux)
                sent = [[one, None, two], []] if name == "Setup" else [one, None]
                for argument in sent:
                    reply = getattr(c, name)(argument)
                    assert (reply.get() if client_kind == "async" else reply) == name
                    got = impl.received.pop()
                    if isinstance(argument, list):
                        assert type(got) is list and len(got) == len(argument)
                        assert all(g is a for g, a in zip(got, argument))
                    else:
                        assert got is argument  # the same Python object, or None
                    checked += 1
        server.close()
    print("checked", checked)
""")


def test_parameter_objects_cross_as_the_same_objects():
    typed = [(name, kind) for name, kind in COMMANDS if kind not in (None, "text", "list")]
    done = run_python(SCRIPT % typed)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["checked", str(2 * 2 * (2 * len(typed)))]
