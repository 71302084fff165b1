// A direct call path for hot methods (field accessors, publish, poll, read), in front of the
// binding runtime's general dispatcher, whose per-call work costs several times a plain Python
// method call. The direct path takes the common call: positional arguments, objects of exactly
// the registered classes, values the runtime's own converters accept. Any other call goes to the
// runtime's function itself, so results, refusals and error texts stay exactly the runtime's.
#pragma once
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <cxxabi.h>
#include <pybind11/pybind11.h>

#include "orv/pux/bindings/Interpreter.hpp"

namespace dovra_binding __attribute__((visibility("hidden"))) {

namespace py = pybind11;

// Python object of a direct-path method: a method descriptor with vectorcall.
struct FastMethod {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    PyObject* slow;  // the runtime's own function object for the same method
    // Returns a new reference, or nullptr with an error set, or nullptr without an error to ask
    // for the runtime's function.
    PyObject* (*call)(void* target, PyObject* const* args, Py_ssize_t nargs);
    void* target;
    void (*destroy)(void* target);
};

PyObject* newFastMethod(PyObject* slow, PyObject* (*call)(void*, PyObject* const*, Py_ssize_t), void* target,
                        void (*destroy)(void*));
// Sets the pending Python error for the current native exception, as the runtime does.
void translateCurrentException();

namespace fast {

// One argument of a direct call. A reference to a registered class is taken straight from an
// object of exactly that class; everything else goes through the runtime's converter.
template <class A, class = void>
struct Arg {
    py::detail::make_caster<A> caster;
    bool load(PyObject* o) { return caster.load(o, true); }
    A get() { return py::detail::cast_op<A>(std::move(caster)); }
};

// The runtime's converter for a registered class looks the class up by its name whenever it is
// made, so it is made only for an object that is not exactly of the class. (A shared reference,
// a nested field's value, is no registered class: it goes through the runtime's converter.)
template <class A>
struct Arg<A, std::enable_if_t<std::is_reference<A>::value &&
                               std::is_base_of<py::detail::type_caster_base<py::detail::intrinsic_t<A>>,
                                               py::detail::make_caster<A>>::value>> {
    using C = py::detail::intrinsic_t<A>;
    C* value = nullptr;
    std::optional<py::detail::make_caster<A>> caster;

    static PyTypeObject* exactType() {
        static PyTypeObject* type = nullptr;
        if (!type)
            if (auto* info = py::detail::get_type_info(typeid(C))) type = info->type;
        return type;
    }
    bool load(PyObject* o) {
        if (Py_TYPE(o) == exactType()) {
            auto* inst = reinterpret_cast<py::detail::instance*>(o);
            if (inst->simple_layout && inst->simple_value_holder[0]) {
                value = static_cast<C*>(inst->simple_value_holder[0]);
                return true;
            }
        }
        caster.emplace();
        return caster->load(o, true);
    }
    A get() { return caster ? py::detail::cast_op<A>(std::move(*caster)) : static_cast<A>(*value); }
};

template <bool Release, class R, class... A>
struct Call {
    template <class F, std::size_t... I>
    static PyObject* run(F& f, PyObject* const* args, std::index_sequence<I...>) {
        std::tuple<Arg<A>...> loaded;
        try {
            // A converter may fail with an error of its own (a sequence whose length or item cannot
            // be read, or that claims more items than a vector holds): it leaves the call as the
            // runtime raises it, like any error below.
            if (!(std::get<I>(loaded).load(args[I]) && ...)) return nullptr;
            if constexpr (std::is_void<R>::value) {
                if constexpr (Release) {
                    orv::pux::bindings::InterpreterUnlocked release;
                    f(std::get<I>(loaded).get()...);
                } else {
                    f(std::get<I>(loaded).get()...);
                }
                Py_RETURN_NONE;
            } else {
                auto result = [&]() -> R {
                    if constexpr (Release) {
                        orv::pux::bindings::InterpreterUnlocked release;
                        return f(std::get<I>(loaded).get()...);
                    } else {
                        return f(std::get<I>(loaded).get()...);
                    }
                }();
                auto policy = py::detail::return_value_policy_override<R>::policy(py::return_value_policy::automatic);
                return py::detail::make_caster<R>::cast(std::move(result), policy, args[0]).ptr();
            }
        } catch (abi::__forced_unwind&) {
            throw;  // a thread ended by the interpreter at exit unwinds through here
        } catch (const py::reference_cast_error&) {
            PyErr_Clear();
            return nullptr;  // an empty object where one is needed: the runtime's refusal says so
        } catch (...) {
            translateCurrentException();
            return nullptr;
        }
    }
};

template <bool Release, class F, class R, class... A>
PyObject* invoke(void* target, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != static_cast<Py_ssize_t>(sizeof...(A))) return nullptr;
    return Call<Release, R, A...>::run(*static_cast<F*>(target), args, std::index_sequence_for<A...>{});
}

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class F, class R, class... A>
struct Signature<R (F::*)(A...) const> {
    template <bool Release>
    static constexpr auto invoker = &invoke<Release, F, R, A...>;
};

}  // namespace fast

// Registers `f` on `cls` as the runtime does, then puts the direct path in front of it.
template <bool Release = false, class Class, class F, class... Extra>
void defFast(Class& cls, const char* name, F f, const Extra&... extra) {
    if constexpr (Release)
        cls.def(name, f, py::call_guard<orv::pux::bindings::InterpreterUnlocked>(), extra...);
    else
        cls.def(name, f, extra...);
    py::object slow = py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict)[name];
    auto* target = new F(std::move(f));
    PyObject* method = newFastMethod(slow.ptr(), fast::Signature<F>::template invoker<Release>, target,
                                     [](void* t) { delete static_cast<F*>(t); });
    if (!method) throw py::error_already_set();
    py::setattr(cls, name, py::reinterpret_steal<py::object>(method));
}

}  // namespace dovra_binding
