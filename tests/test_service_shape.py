"""What ModDovra.Dovra.AppCmds offers: submodules, classes, methods, in order, as documented."""
import sys
import xml.etree.ElementTree as ET

import pytest

import rivederu
from service_support import AppCmds, AsyncClient, COMMANDS, LISTS, NAMES, SyncClient, client, fresh_base

ENTITY = ["asyncConnect", "close", "registerConnectionListener", "getPux", "serviceDescription"]


def shape_getter(name):
    return "get%sArg%sShape" % (name, "Payload" if name == "Setup" else "Devices")


def test_submodules():
    expected = [("AppCmdsSync", "Submodule for appcmdsSync"), ("AppCmdsAsync", "Submodule for appcmdsAsync"),
                ("AppCmdsSyncService", "Sync service implementation for appcmdsSync"),
                ("AppCmdsAsyncService", "Async service implementation for appcmdsSync")]
    names = [n for n, v in vars(AppCmds).items() if type(v) is type(sys)]
    assert names == [n for n, _ in expected]
    for name, doc in expected:
        sub = getattr(AppCmds, name)
        assert sub.__doc__ == doc
        assert sub.__name__ == "ModDovra.Dovra.AppCmds." + name
        assert sys.modules[sub.__name__] is sub


@pytest.mark.parametrize("cls", [SyncClient, AsyncClient], ids=["sync", "async"])
def test_client_class(cls):
    sub = getattr(AppCmds, cls.__name__)
    assert [n for n in vars(sub) if not n.startswith("__")] == ["staticGetClient", cls.__name__]
    assert cls.__bases__ == (rivederu.ClientRrEntityBaseDelegate,)
    assert cls.__doc__ is None
    expected = list(ENTITY)
    for name in NAMES:
        expected.append(name)
        if name in LISTS:
            expected.append(shape_getter(name))
    assert [n for n in vars(cls) if not n.startswith("_")] == expected
    for name in NAMES:
        assert getattr(cls, name).__doc__.endswith("\n%s\n" % name)
    with pytest.raises(TypeError, match="^ModDovra.Dovra.AppCmds.%s.%s: No constructor defined!$"
                       % (cls.__name__, cls.__name__)):
        cls()
    doc = sub.staticGetClient.__doc__
    assert doc.endswith("-> rivederu.ClientRrEntityBaseDelegate\n\nReturn new instance of Client Rr Entity delegate\n")


@pytest.mark.parametrize("cls", [SyncClient, AsyncClient], ids=["sync", "async"])
def test_entity_docstrings_and_replies(cls):
    docs = {"asyncConnect": "Explicit connect request", "close": "Close this instance and release all resources",
            "registerConnectionListener": "Register connection listener",
            "getPux": "Return reference to the Pux owning this entity",
            "serviceDescription": "Return description of this service in XML format"}
    for name, doc in docs.items():
        assert getattr(cls, name).__doc__.endswith("\n%s\n" % doc)
    reply = "str" if cls is SyncClient else "rivederu.StringFuture"
    assert cls.Recover.__doc__.startswith("Recover(self: ModDovra.Dovra.AppCmds.%s.%s) -> %s"
                                          % (cls.__name__, cls.__name__, reply))
    assert "arg0: List[str]" in cls.DevStatus.__doc__
    assert "-> rivederu.VoidFuture" in cls.asyncConnect.__doc__
    assert "Callable[[bool], None]" in cls.registerConnectionListener.__doc__


@pytest.mark.parametrize("cls", [SyncClient, AsyncClient], ids=["sync", "async"])
def test_shape_getters(cls):
    getters = [n for n in vars(cls) if n.endswith("Shape")]
    assert getters == [shape_getter(n) for n in LISTS] and len(getters) == 10
    for name in getters:
        assert getattr(cls, name)() == (100,)
        doc = "Return payload dimensions" if name == "getSetupArgPayloadShape" else "Return devices dimensions"
        assert getattr(cls, name).__doc__ == "%s() -> Tuple[int]\n\n%s\n" % (name, doc)
    # Close and close, Config and GetConfig: distinct methods.
    assert cls.Close is not cls.close and cls.Config is not cls.GetConfig


def test_register_service_functions():
    for sub in (AppCmds.AppCmdsSyncService, AppCmds.AppCmdsAsyncService):
        assert [n for n in vars(sub) if not n.startswith("__")] == ["registerService"]
        assert sub.registerService.__doc__ == (
            "registerService(arg0: rivederu.Server, arg1: str, arg2: object) -> None\n\n"
            "Internal registration of the service\n")


def test_service_descriptions():
    """Each client reports its own service's description: the commands in order, with their
    argument kinds; also after close."""
    kinds = {None: None, "text": "string", "list": "sequence:string:100", "SetupElem": "sequence:SetupElem:100"}
    expected = [(n, kinds.get(k, "type:%s" % k)) for n, k in COMMANDS]
    for kind, name, mode in (("sync", "AppCmds", "synchronous"), ("async", "AsyncAppCmds", "asynchronous")):
        c = client(kind, fresh_base() + "/AppCmds")
        c.close()
        root = ET.fromstring(c.serviceDescription())
        assert (root.get("name"), root.get("library"), root.get("mode")) == (name, "dovra", mode)
        got = [(cmd.get("name"), cmd.find("argument").get("kind") if cmd.find("argument") is not None else None)
               for cmd in root.findall("command")]
        assert got == expected
        assert root.find("raises").get("type") == "ExceptionErr"
