// A direct call path for hot methods (field accessors, publish, poll, read), in front of the
// pybind11's general dispatcher, whose per-call work costs several times a plain Python
// method call.
//
// Such a method is pybind11's kind of object with pybind11's attributes: an instance method
// wrapping a built-in function whose self is a capsule, as pybind11 makes its own. Only the
// built-in function's entry differs: it is called with CPython's fast convention and takes the
// common call itself, positional arguments whose conversion cannot run Python code (exact int,
// float and bool, str, bytes, timedelta, None where pybind11 takes None, an object of a class
// pybind11 registered for the parameter, an exact list or tuple of those). Every other call
// goes as it came to pybind11's own function before anything is converted: each argument is
// converted as often as pybind11 alone converts it, and results, refusals and error texts stay
// exactly pybind11's.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <cxxabi.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

// The direct path rests on pybind11's internals (its function records, their capsules, its
// converters' members and its instances' layout) as pybind11 2.10 has them. With any other
// version, or when the build leaves it out (DOVRA_DIRECT_CALLS=OFF), the same methods are
// pybind11's ordinary ones: slower, and otherwise the same.
#if PYBIND11_VERSION_MAJOR == 2 && PYBIND11_VERSION_MINOR == 10 && !defined(DOVRA_NO_DIRECT_CALLS)
#define DOVRA_DIRECT_CALLS 1
#else
#define DOVRA_DIRECT_CALLS 0
#endif


namespace dovra_binding __attribute__((visibility("hidden"))) {

namespace py = pybind11;

#if DOVRA_DIRECT_CALLS

// What the built-in function of a method with a direct path holds (through its capsule): its
// definition, pybind11's own function for the same method, and the bound callable (in the
// derived class).
struct DirectMethod {
    DirectMethod() = default;
    DirectMethod(const DirectMethod&) = delete;
    DirectMethod& operator=(const DirectMethod&) = delete;
    virtual ~DirectMethod();

    // Hands a call to pybind11's function as it came.
    PyObject* callRuntime(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const;
    // Sets pybind11's error for a result that could not be converted to Python.
    void resultNotConverted() const;
    py::return_value_policy policy() const { return record->policy; }

    PyMethodDef def{};
    std::string name, doc;
    PyObject* runtime = nullptr;                          // strong reference
    const py::detail::function_record* record = nullptr;  // pybind11's, kept by `runtime`
};

template <class F>
struct DirectMethodOf final : DirectMethod {
    explicit DirectMethodOf(F f) : f(std::move(f)) {}
    F f;
};

using DirectEntry = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Puts `method`, entered at `entry`, in place of pybind11's method `name` of `cls`.
void installDirect(py::handle cls, const char* name, std::unique_ptr<DirectMethod> method, DirectEntry entry);

// The method that the built-in function whose self is `capsule` calls.
inline DirectMethod* directMethodOf(PyObject* capsule) {
    return static_cast<DirectMethod*>(PyCapsule_GetContext(capsule));
}

// Sets the pending Python error for the current native exception, as pybind11 does.
void translateCurrentException();

bool isExactTimedelta(PyObject* o);
// Whether `type` is a class that pybind11 registered, derived from the class of `target`.
bool isRegisteredDerived(PyTypeObject* type, const py::detail::type_info* target);

namespace fast {

template <class A>
using Value = py::detail::intrinsic_t<A>;
template <class A>
using Caster = py::detail::make_caster<A>;

template <class V>
struct SharedOf {
    using type = void;
};
template <class E>
struct SharedOf<std::shared_ptr<E>> {
    using type = E;
};
template <class V>
struct ItemOf {
    using type = void;
};
template <class E, class Alloc>
struct ItemOf<std::vector<E, Alloc>> {
    using type = E;
};

// How pybind11 converts an argument of a parameter type, as far as the direct path cares.
enum class Kind { Other, Bool, Number, Text, Duration, Registered, Shared, Sequence };

template <class A>
constexpr Kind kindOf() {
    using V = Value<A>;
    if constexpr (std::is_pointer<std::remove_cv_t<std::remove_reference_t<A>>>::value) {
        return Kind::Other;  // a pointer also takes None, as an empty one: left to pybind11
    } else if constexpr (std::is_same<V, bool>::value) {
        return Kind::Bool;
    } else if constexpr (std::is_arithmetic<V>::value) {
        return Kind::Number;
    } else if constexpr (std::is_same<V, std::string>::value) {
        return Kind::Text;
    } else if constexpr (std::is_same<V, std::chrono::milliseconds>::value) {
        return Kind::Duration;
    } else if constexpr (std::is_base_of<py::detail::type_caster_base<V>, Caster<A>>::value) {
        return Kind::Registered;
    } else if constexpr (!std::is_void<typename SharedOf<V>::type>::value) {
        using E = typename SharedOf<V>::type;
        return std::is_base_of<py::detail::copyable_holder_caster<E, V>, Caster<A>>::value ? Kind::Shared
                                                                                           : Kind::Other;
    } else if constexpr (!std::is_void<typename ItemOf<V>::type>::value) {
        using E = typename ItemOf<V>::type;
        return std::is_base_of<py::detail::list_caster<V, E>, Caster<A>>::value ? Kind::Sequence : Kind::Other;
    } else {
        return Kind::Other;
    }
}

// A class that pybind11 registered: the parameter's own, or one derived from it. The derived
// class met last is remembered with its conversion to the parameter's class, where pybind11
// has one (pybind11's classes live as long as the process).
template <class C>
struct Registered {
    struct Derived {
        PyTypeObject* type = nullptr;
        void* (*upcast)(void*) = nullptr;
    };
    static const py::detail::type_info* info() {
        if (!found) found = py::detail::get_type_info(typeid(C));
        return found;
    }
    static Derived& derived() { return last; }
    static bool holds(PyObject* o) {
        PyTypeObject* type = Py_TYPE(o);
        return (found && type == found->type) || type == last.type || learn(type);
    }
    // None is an empty reference, unless a conversion (which may run Python code) is registered.
    static bool takesNone() {
        const py::detail::type_info* target = info();
        return target && target->implicit_conversions.empty();
    }

private:
    // The first look-up of the class, or a class not met before.
    static bool learn(PyTypeObject* type) {
        const py::detail::type_info* target = info();
        if (!target) return false;
        if (type == target->type) return true;
        if (!isRegisteredDerived(type, target)) return false;
        Derived met{type, nullptr};
        for (auto& cast : target->implicit_casts) {
            auto* base = py::detail::get_type_info(*cast.first);
            if (base && base->type == type) met.upcast = cast.second;
        }
        last = met;
        return true;
    }

    static inline const py::detail::type_info* found = nullptr;
    static inline Derived last;
};

// Whether converting `o` to A runs no Python code: only then does the direct path convert it.
template <class A, Kind = kindOf<A>()>
struct Inert {
    static bool check(PyObject*) { return false; }
};
template <class A>
struct Inert<A, Kind::Bool> {
    static bool check(PyObject* o) {
        return PyBool_Check(o) || o == Py_None || PyLong_CheckExact(o) || PyFloat_CheckExact(o);
    }
};
template <class A>
struct Inert<A, Kind::Number> {
    static bool check(PyObject* o) { return PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o); }
};
template <class A>
struct Inert<A, Kind::Text> {
    static bool check(PyObject* o) { return PyUnicode_CheckExact(o) || PyBytes_CheckExact(o); }
};
template <class A>
struct Inert<A, Kind::Duration> {
    static bool check(PyObject* o) { return PyFloat_CheckExact(o) || isExactTimedelta(o); }
};
template <class A>
struct Inert<A, Kind::Registered> {
    static bool check(PyObject* o) { return Registered<Value<A>>::holds(o); }
};
template <class A>
struct Inert<A, Kind::Shared> {
    using R = Registered<typename SharedOf<Value<A>>::type>;
    static bool check(PyObject* o) { return R::holds(o) || (o == Py_None && R::takesNone()); }
};
template <class A>
struct Inert<A, Kind::Sequence> {
    using Item = Inert<typename ItemOf<Value<A>>::type>;
    static bool check(PyObject* o) {
        if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o)) return false;
        PyObject** items = PySequence_Fast_ITEMS(o);
        for (Py_ssize_t i = 0, n = PySequence_Fast_GET_SIZE(o); i < n; ++i)
            if (!Item::check(items[i])) return false;
        return true;
    }
};

// One argument of a direct call, through pybind11's converter; an exact float for a floating
// parameter is read straight away, as the converter would read it.
template <class A, bool = kindOf<A>() == Kind::Registered>
struct Arg {
    Caster<A> caster;
    bool load(PyObject* o) {
        if constexpr (std::is_floating_point<Value<A>>::value) {
            if (PyFloat_CheckExact(o)) {
                static_cast<Value<A>&>(caster) = static_cast<Value<A>>(PyFloat_AS_DOUBLE(o));
                return true;
            }
        }
        return caster.load(o, true);
    }
    A get() { return py::detail::cast_op<A>(std::move(caster)); }
};

// pybind11's converter for a registered class looks the class up by its name whenever it is
// made, so it is made only for an object that is neither of the class nor of the derived class
// met last (whose conversion pybind11 keeps).
template <class A>
struct Arg<A, true> {
    using C = Value<A>;
    C* value = nullptr;
    std::optional<Caster<A>> caster;

    bool load(PyObject* o) {
        auto* inst = reinterpret_cast<py::detail::instance*>(o);
        if (inst->simple_layout && inst->simple_value_holder[0]) {
            PyTypeObject* type = Py_TYPE(o);
            if (type == Registered<C>::info()->type) {
                value = static_cast<C*>(inst->simple_value_holder[0]);
                return true;
            }
            auto& derived = Registered<C>::derived();
            if (type == derived.type && derived.upcast) {
                value = static_cast<C*>(derived.upcast(inst->simple_value_holder[0]));
                return true;
            }
        }
        caster.emplace();
        return caster->load(o, true);
    }
    A get() { return caster ? py::detail::cast_op<A>(std::move(*caster)) : static_cast<A>(*value); }
};

template <class F, class R, class... A>
struct Entry {
    using Method = DirectMethodOf<F>;
    static constexpr std::size_t arity = sizeof...(A);

    // Sets `handOver` when pybind11's function is to take the call: nothing ran but conversions
    // that run no Python code.
    template <std::size_t... I>
    static PyObject* run(Method& m, PyObject* const* args, bool& handOver, std::index_sequence<I...>) {
        std::tuple<Arg<A>...> loaded;
        try {
            if (!(std::get<I>(loaded).load(args[I]) && ...)) {
                PyErr_Clear();
                handOver = true;
                return nullptr;
            }
            std::tuple<A...> values = [&]() -> std::tuple<A...> {
                try {
                    return std::tuple<A...>(std::get<I>(loaded).get()...);
                } catch (const py::reference_cast_error&) {
                    handOver = true;  // an empty object where one is needed: pybind11 refuses it
                    throw;
                }
            }();
            if constexpr (std::is_void<R>::value) {
                m.f(std::forward<A>(std::get<I>(values))...);
                Py_RETURN_NONE;
            } else {
                R result = m.f(std::forward<A>(std::get<I>(values))...);
                auto policy = py::detail::return_value_policy_override<R>::policy(m.policy());
                PyObject* out = py::detail::make_caster<R>::cast(std::forward<R>(result), policy, args[0]).ptr();
                if (!out) m.resultNotConverted();
                return out;
            }
        } catch (abi::__forced_unwind&) {
            throw;  // a thread ended by the interpreter at exit unwinds through here
        } catch (...) {
            if (handOver) {
                PyErr_Clear();
                return nullptr;
            }
            translateCurrentException();
            return nullptr;
        }
    }

    template <std::size_t... I>
    static bool inert(PyObject* const* args, std::index_sequence<I...>) {
        return (Inert<A>::check(args[I]) && ...);
    }

    static PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        auto& m = static_cast<Method&>(*directMethodOf(self));
        if (nargs == static_cast<Py_ssize_t>(arity) && (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) &&
            inert(args, std::index_sequence_for<A...>{})) {
            bool handOver = false;
            PyObject* result = run(m, args, handOver, std::index_sequence_for<A...>{});
            if (!handOver) return result;
        }
        return m.callRuntime(args, nargs, kwnames);
    }
};

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class F, class R, class... A>
struct Signature<R (F::*)(A...) const> {
    static constexpr DirectEntry entry = &Entry<F, R, A...>::call;
};

}  // namespace fast
#endif

namespace fast {

// The direct path calls the function itself: an option that changes a call (a guard, a life
// support) would be skipped by it, so only a docstring or a return value policy may be given.
template <class E>
constexpr bool plainOption = std::is_convertible<const E&, const char*>::value || std::is_same<E, py::doc>::value ||
                             std::is_same<E, py::return_value_policy>::value;

}  // namespace fast

// Registers `f` on `cls` as pybind11 does, then gives the method its direct path. A method
// that lets go of the interpreter lock does so inside `f`, around the middleware call only.
template <class Class, class F, class... Extra>
void defFast(Class& cls, const char* name, F f, const Extra&... extra) {
    static_assert((fast::plainOption<Extra> && ...), "a direct method takes only a docstring or a return policy");
    cls.def(name, f, extra...);
#if DOVRA_DIRECT_CALLS
    installDirect(cls, name, std::make_unique<DirectMethodOf<F>>(std::move(f)), fast::Signature<F>::entry);
#endif
}

}  // namespace dovra_binding
