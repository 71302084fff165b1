"""Objects without their native part. A class without a constructor cannot be made in Python at
all, not even through __new__; an object of a class with one that was made by __new__ alone (or by
a subclass that never reached the native __init__) is refused wherever it is used: as the object
a method or property is called on, and as an argument."""
import datetime
import itertools
import re
import types

import pytest

import ModDovra
import rivederu

D = ModDovra.Dovra
RUNTIME_BASE = rivederu.Uri.__mro__[-2]
REFUSED = "no native object"

# Every class of rivederu that Python code may make; in ModDovra only the enumerations.
CONSTRUCTED = {"Uri", "ZebFactory", "PsQosList", "RrQosList", "HistoryQos", "ReplyTimeQos", "SampleInfo",
               "DataAccessClient", "Server", "InstanceState", "InstanceEvent"}


def walk(module, found):
    for value in vars(module).values():
        if isinstance(value, types.ModuleType) and value.__name__.startswith(module.__name__ + "."):
            walk(value, found)
        elif isinstance(value, type) and issubclass(value, RUNTIME_BASE):
            found.setdefault(value, None)
        elif isinstance(value, types.BuiltinFunctionType):
            found.setdefault(value, None)
    return found


FOUND = list(walk(rivederu, walk(ModDovra, {})))
CLASSES = [c for c in FOUND if isinstance(c, type)]
MODULE_FUNCTIONS = [f for f in FOUND if not isinstance(f, type)]


def name_of(cls):
    return "%s.%s" % (cls.__module__, cls.__qualname__)


def constructed(cls):
    return hasattr(cls, "__members__") or (cls.__module__ == "rivederu" and cls.__name__ in CONSTRUCTED)


def test_the_classes_with_a_constructor():
    assert {c.__name__ for c in CLASSES if c.__module__ == "rivederu" and constructed(c)} == CONSTRUCTED
    assert len([c for c in CLASSES if not constructed(c)]) > 300  # the walk reached every unit's classes
    assert sum(c.__module__.startswith("ModDovra.Dovra.AppCmds") for c in CLASSES) == 2


# pybind11's own classes of the lists' iterators, named without a module.
LIST_ITERATORS = [pytest.param(type(iter(qos_list())), "iterator", id=qos_list.__name__ + "-iterator")
                  for qos_list in [rivederu.PsQosList, rivederu.RrQosList]]


@pytest.mark.parametrize("cls, name", [pytest.param(c, name_of(c), id=name_of(c)) for c in CLASSES if not constructed(c)]
                         + LIST_ITERATORS)
def test_a_class_without_constructor_makes_no_object(cls, name):
    message = "^%s: No constructor defined!$" % re.escape(name)
    with pytest.raises(TypeError, match=message):
        cls()
    with pytest.raises(TypeError, match=message):
        cls.__new__(cls)
    # Nor through a base's __new__, nor through a Python subclass.
    for new in [RUNTIME_BASE.__new__, object.__new__]:
        with pytest.raises(TypeError, match="is not safe"):
            new(cls)
    sub = type("Sub", (cls,), {})
    for make in [sub, lambda: sub.__new__(sub), lambda: cls.__new__(sub)]:
        with pytest.raises(TypeError, match="^Sub: No constructor defined!$"):
            make()
    with pytest.raises(TypeError, match="is not a subtype"):
        cls.__new__(rivederu.Uri)


# --- every use of a blank object: the object a function is called on, or any argument ----------
#
# The uses come from the functions' signatures: each parameter of a class with a constructor,
# with real objects in all the others.

# Parameters that take an object of a class without saying so: (function name, position): class.
UNTYPED = {("_internalReadDa", 1): "rivederu.DataAccessClient", ("_internalWriteDa", 1): "rivederu.DataAccessClient",
           ("staticCreateDataEntityDa", 0): "rivederu.DataAccessClient"}


def split(params):
    out, depth, current = [], 0, ""
    for ch in params:
        depth += ch in "[(" and 1 or (ch in "])" and -1 or 0)
        if ch == "," and depth == 0:
            out.append(current.strip())
            current = ""
        else:
            current += ch
    return out + ([current.strip()] if current.strip() else [])


def overloads(function, name):
    """The parameter annotations of each overload, from pybind11's signature text."""
    found = []
    for params in re.findall(r"^(?:\d+\. )?(?:%s)?\((.*)\) -> " % re.escape(name), function.__doc__ or "", re.M):
        if params != "*args, **kwargs":
            found.append([p.partition(": ")[2].partition(" = ")[0] or "object" for p in split(params)])
    return found


def resolve(annotation):
    module, _, rest = annotation.partition(".")
    value = {"rivederu": rivederu, "ModDovra": ModDovra}.get(module)
    for part in rest.split(".") if value else []:
        value = getattr(value, part, None)
    return value if isinstance(value, type) else None


def callables():
    """(label, name, function to call, whether its signature names self) for every function."""
    for f in MODULE_FUNCTIONS:
        yield "%s.%s" % (f.__module__, f.__name__), f.__name__, f, False
    for cls in CLASSES:
        for name, member in vars(cls).items():
            label = "%s.%s" % (name_of(cls), name)
            if name == "__init__":
                yield label, name, cls, True  # called through the class: its self is the new object
            elif name in ("__new__", "__setstate__"):  # pybind11's ways to make an object
                continue
            elif type(member) is property:
                for role, accessor in [("get", member.fget), ("set", member.fset)]:
                    if accessor is not None:
                        yield label + ":" + role, "", accessor, False
            elif isinstance(member, staticmethod) or callable(member):
                yield label, name, getattr(cls, name), False


def uses():
    for label, name, function, through_class in callables():
        signed = function.__init__ if through_class else function
        for number, params in enumerate(overloads(signed, name), 1):
            params = [UNTYPED.get((name, i), p) for i, p in enumerate(params)][1 if through_class else 0:]
            for position, annotation in enumerate(params):
                cls = resolve(annotation)
                if cls is not None and constructed(cls):
                    yield pytest.param(function, params, position, cls, id="%s/%d:%d" % (label, number, position))


USES = list(uses())
_addresses = itertools.count()


class Objects:
    """Real objects for the parameters beside the blank one, by annotation."""

    def __init__(self):
        self.factory = rivederu.ZebFactory()
        self.uri = rivederu.Uri("loop://blank/objects")
        self.pux = self.factory.getPux(self.uri)

    def fresh_uri(self):
        return rivederu.Uri("loop://blank/u%d" % next(_addresses))

    def of(self, annotation):
        plain = {"str": lambda: "AppCmds", "int": lambda: 0, "float": lambda: 1.0, "bool": lambda: True,
                 "slice": lambda: slice(0, 1), "Iterable": list, "object": object,
                 "orv::pux::ps::qos::QoS": lambda: rivederu.HistoryQos(2),
                 "orv::pux::rr::qos::QoS": lambda: rivederu.ReplyTimeQos(datetime.timedelta(seconds=1))}
        if annotation in plain:
            return plain[annotation]()
        if annotation.startswith("Dict["):
            return {}
        cls = resolve(annotation)
        name = cls and cls.__name__
        if cls and cls.__module__ == "rivederu":
            make = {"ZebFactory": lambda: self.factory, "Uri": self.fresh_uri, "Pux": lambda: self.pux,
                    "PsQosList": rivederu.PsQosList, "RrQosList": rivederu.RrQosList,
                    "SampleInfo": rivederu.SampleInfo,
                    "DataAccessClient": lambda: rivederu.DataAccessClient(self.factory, self.uri),
                    "Server": lambda: rivederu.Server(self.factory, self.fresh_uri())}
            if name in make:
                return make[name]()
        elif cls and name.endswith("DataEventFilter"):
            return getattr(D, name[:-len("DataEventFilter")]).staticGetDataEventFilter()
        elif cls and hasattr(cls, "staticCreateDataEntity"):
            return cls.staticCreateDataEntity(self.pux)
        raise LookupError("no real object for %r: add it here" % annotation)


def blanks(cls):
    """An object of cls without its native part, made by __new__, and one of a Python subclass."""
    sub = type("Sub" + cls.__name__, (cls,), {})
    return [cls.__new__(cls), sub.__new__(sub)]


def test_the_uses_cover_every_class_with_a_constructor():
    assert {u.values[3] for u in USES} == {c for c in CLASSES if constructed(c)}


@pytest.mark.parametrize("function, params, position, cls", USES)
def test_a_blank_object_is_refused(function, params, position, cls):
    objects = Objects()
    for blank in blanks(cls):
        args = [blank if i == position else objects.of(p) for i, p in enumerate(params)]
        with pytest.raises(TypeError, match=REFUSED):
            function(*args)
        with pytest.raises(TypeError, match=REFUSED):  # and again: nothing was made for it meanwhile
            function(*args)


ENUMERATIONS = [c for c in CLASSES if hasattr(c, "__members__")]


@pytest.mark.parametrize("enum", ENUMERATIONS, ids=name_of)
def test_a_blank_enumeration_value_is_refused_by_what_python_does_with_it(enum):
    """An enumeration's text, comparison and hashing take any object and read its number."""
    member = list(enum.__members__.values())[0]
    for blank in blanks(enum):
        for operation in [repr, str, hash, int, lambda x: x.name, lambda x: x.value, lambda x: x == member,
                          lambda x: member == x, lambda x: x != member, lambda x: {x}, lambda x: x.__getstate__()]:
            with pytest.raises(TypeError, match=REFUSED):
                operation(blank)


@pytest.mark.parametrize("enum", ENUMERATIONS, ids=name_of)
def test_an_enumeration_docstring_is_plain_text(enum):
    """The text lists the members; nothing behind it reads a member as a class."""
    member = list(enum.__members__.values())[0]
    assert isinstance(vars(enum)["__doc__"], str) and "Members:" in enum.__doc__
    assert member.__doc__ == enum.__doc__ and member.name in enum.__doc__


@pytest.mark.parametrize("qos_list, qos", [
    (rivederu.PsQosList, lambda: rivederu.HistoryQos(2)),
    (rivederu.RrQosList, lambda: rivederu.ReplyTimeQos(datetime.timedelta(seconds=1))),
], ids=["PsQosList", "RrQosList"])
def test_a_blank_qos_never_enters_a_list(qos_list, qos):
    """A list holds its items in shared ownership, which pybind11's converter refuses to take
    from a blank object, with its own cast error."""
    cls = type(qos())
    for blank in blanks(cls):
        held = qos_list([qos()])
        for use in [lambda: held.append(blank), lambda: held.insert(0, blank), lambda: held.extend([blank]),
                    lambda: held.__setitem__(0, blank), lambda: qos_list([blank]), lambda: blank in held,
                    lambda: held.count(blank), lambda: held.remove(blank)]:
            with pytest.raises((TypeError, RuntimeError), match="non-held to held instance|" + REFUSED):
                use()
        assert len(held) == 1 and type(held[0]) is cls
