"""None in place of an object. Every function of rivederu's classes, the methods that pybind11
makes for the lists and their iterators, the accessors of properties and the constructors
included, refuses None as the object it is called on (called through its class) and as each
argument that is not just any object, with the runtime's TypeError; a comparison answers
NotImplemented, as for any operand it cannot take. A method bound from a member-function pointer
once read through the null pointer that None became, so each function runs in a fresh
interpreter. The module's enumerations share the guard; one of them stands for all."""
import concurrent.futures
import json
import textwrap

import pytest

import ModDovra
import rivederu
from conftest import CORES, run_python
from test_blank_objects import overloads

ITERATORS = {type(iter(qos_list())): qos_list.__name__ + "-iterator" for qos_list in
             (rivederu.PsQosList, rivederu.RrQosList)}
CLASSES = [c for c in vars(rivederu).values() if isinstance(c, type) and not issubclass(c, BaseException)]
CLASSES += list(ITERATORS) + [ModDovra.Dovra.ActionLamp]


def expression(cls):
    if cls in ITERATORS:
        return "type(iter(rivederu.%s()))" % ITERATORS[cls].partition("-")[0]
    return "%s.%s" % (cls.__module__, cls.__qualname__)


def label(cls):
    return ITERATORS.get(cls, cls.__name__)


def calls(cls):
    """(label, [(function to call, parameter annotations, position of None)]) for each function of
    the class. The first parameter of a method or an accessor is the object (a static property's:
    the class) and is always tried; any other, unless it takes any object."""
    owner = expression(cls)
    for name, member in vars(cls).items():
        if name == "__new__":
            yield "%s.__new__" % label(cls), [(owner + ".__new__", ["type"], 0)]
            continue
        if name in ("__init__", "__setstate__"):
            signatures = overloads(member, name) or [["self"]]  # pybind11's refusing __init__: a slot
            # The arguments go to a new object: through the class, or a blank object's __setstate__
            # (as unpickling calls it); None as the object only directly.
            made = owner if name == "__init__" else "lambda *a: %s.__setstate__(%s.__new__(%s), *a)" % ((owner,) * 3)
            cases = [("%s.%s" % (owner, name), params, 0) for params in signatures]
            cases += [(made, params[1:], p - 1) for params in signatures for p in range(1, len(params))
                      if params[p] != "object"]
            yield "%s.%s" % (label(cls), name), cases
            continue
        if isinstance(member, property):
            accessors = [(role, getattr(member, "f" + role)) for role in ("get", "set")]
            functions = [("%s.%s:%s" % (label(cls), name, role), "vars(%s)[%r].f%s" % (owner, name, role),
                          overloads(accessor, accessor.__name__)) for role, accessor in accessors
                         if accessor is not None]
        elif callable(member) and not isinstance(member, type):
            functions = [("%s.%s" % (label(cls), name), "%s.%s" % (owner, name),
                          overloads(getattr(cls, name), getattr(cls, name).__name__))]
        else:
            continue
        for row, function, signatures in functions:
            assert signatures, row
            yield row, [(function, params, p) for params in signatures for p in range(len(params))
                        if p == 0 or params[p] != "object"]


ROWS = [pytest.param(row, cases, id=row) for cls in CLASSES for row, cases in calls(cls)]

# Runs the cases of one function; prints each one's outcome with None, and with an object of no
# class of ours in the same place where None is not refused.
CHILD = textwrap.dedent("""
    import datetime, itertools, json
    import ModDovra, rivederu
    SECOND = datetime.timedelta(seconds=1)
    F = rivederu.ZebFactory()
    addresses = itertools.count()

    def uri():
        return rivederu.Uri("loop://none/u%d" % next(addresses))

    def future():
        client = ModDovra.Dovra.AppCmds.AppCmdsSync.staticGetClient(F, uri(), rivederu.RrQosList(), {})
        return client.asyncConnect()

    REAL = {
        "object": object, "str": lambda: "text", "int": lambda: 0, "slice": lambda: slice(0, 1), "Iterable": list,
        "datetime.timedelta": lambda: SECOND, "rivederu.Uri": uri, "rivederu.ZebFactory": lambda: F,
        "rivederu.Pux": lambda: F.getPux(uri()),
        "orv::pux::ps::qos::QoS": lambda: rivederu.HistoryQos(1),
        "orv::pux::rr::qos::QoS": lambda: rivederu.ReplyTimeQos(SECOND),
        "rivederu.PsQosList": lambda: rivederu.PsQosList([rivederu.HistoryQos(1)]),
        "rivederu.RrQosList": lambda: rivederu.RrQosList([rivederu.ReplyTimeQos(SECOND)]),
        "rivederu.FutureBaseDelegate": future,
    }

    def real(annotation):
        if annotation in REAL:
            return REAL[annotation]()
        module, _, name = annotation.partition(".")
        value = {"rivederu": rivederu, "ModDovra": ModDovra}[module]
        for part in name.split("."):
            value = getattr(value, part)
        return list(value.__members__.values())[0]  # an enumeration

    def outcome(function, args):
        try:
            result = function(*args)
        except Exception as error:
            return type(error).__name__
        return "NotImplemented" if result is NotImplemented else "returned"

    results = []
    for function, params, position in CASES:
        function = eval(function)
        args = [None if i == position else real(p) for i, p in enumerate(params)]
        with_none = outcome(function, args)
        args[position] = object()
        results.append([with_none, outcome(function, args) if with_none != "TypeError" else ""])
    print(json.dumps(results))
""")


@pytest.fixture(scope="module")
def outcomes():
    """Every row's child, several at a time: {row: completed process}."""
    def run(cases):
        return run_python("CASES = %r\n" % (cases,) + CHILD)

    with concurrent.futures.ThreadPoolExecutor(max_workers=CORES) as pool:
        return dict(zip([row.id for row in ROWS], pool.map(run, [row.values[1] for row in ROWS])))


def test_the_rows_reach_every_kind_of_function():
    ids = {row.id for row in ROWS}
    for expected in ["PsQosList.__len__", "RrQosList.__len__", "PsQosList.count", "PsQosList-iterator.__next__",
                     "Uri.scheme:get", "InstanceState.__members__:get", "Server.__init__", "Subscription.__new__",
                     "FutureBaseDelegate.wait_for", "ActionLamp.__str__"]:
        assert expected in ids


@pytest.mark.parametrize("row, cases", ROWS)
def test_none_is_refused(outcomes, row, cases):
    done = outcomes[row]
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr[-2000:])
    results = json.loads(done.stdout)
    for (function, params, position), (with_none, with_other) in zip(cases, results):
        case = "%s%r, None at %d" % (function, params, position)
        if with_none == "NotImplemented":  # pybind11's operators: the interpreter tries the other side
            assert with_other == "NotImplemented", case
        else:
            assert with_none == "TypeError", case
