// Python objects of pybind11's classes that have no native object behind them.
//
// pybind11 makes a Python object first and its native object afterwards, in __init__; the
// objects it makes itself for native ones it hands out are allocated through the type, never
// through __new__. So `Class.__new__(Class)`, or a Python subclass whose __init__ never reaches
// the native one, leaves an object with nothing behind it. Used, such an object gets no error
// from pybind11: its converter allocates the missing native object on first use (a service
// for constructors that build in place, which none here are) and hands the call that raw,
// uninitialised memory as if it were one.
//
// guardClasses() closes both ways for every class that a module has registered:
// - a class without a constructor refuses __new__ as it refuses being called, with the same
//   TypeError, so that no object of it can be made in Python at all;
// - an object without a native object is refused with TypeError wherever pybind11's
//   converter takes it: as the object a method or property is called on, and as an argument by
//   reference, pointer or value. (Where a shared holder is taken, the converter already refuses
//   it, with its cast error.)
// It also refuses None as the object a method or a property is called on (see refuseNoneAsSelf).
//
// An object can also lose its native object after it was made: the garbage collector ends the
// native object of a class that takes part in collection while the Python object may still be
// reached (see markEnded). Such an object is refused as ended, where a caster of its class asks
// (EndableCaster), and otherwise as one without a native object.
#pragma once
#include <Python.h>

#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

namespace pysupport {

namespace object_guard {

// The class's name as pybind11 gives it in its own errors (module and name for its classes).
inline std::string qualifiedName(PyTypeObject* type) {
    try {
        return pybind11::detail::get_fully_qualified_tp_name(type);
    } catch (...) {
        PyErr_Clear();
        return type->tp_name;
    }
}

// pybind11 gives every class its own refusing __init__ as a native slot, which the class
// shows as a slot wrapper; a constructor puts a function of the module in its place. (A class
// does not inherit its base's constructor.)
inline bool hasConstructor(PyTypeObject* type) {
    PyObject* init = PyDict_GetItemString(type->tp_dict, "__init__");
    return init && !Py_IS_TYPE(init, &PyWrapperDescr_Type);
}

// tp_new of a class without a constructor: pybind11's refusal of a call of the class.
extern "C" inline PyObject* refuseNew(PyTypeObject* type, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, (qualifiedName(type) + ": No constructor defined!").c_str());
    return nullptr;
}

// The class's __new__ as Python code finds it (`Class.__new__(Class)`), bound to the class; it
// checks its argument as the interpreter's own __new__ does, then refuses like the slot.
extern "C" inline PyObject* newOfClass(PyObject* owner, PyObject* args, PyObject*) {
    auto* cls = reinterpret_cast<PyTypeObject*>(owner);
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(): not enough arguments", cls->tp_name);
        return nullptr;
    }
    PyObject* subtype = PyTuple_GET_ITEM(args, 0);
    if (!PyType_Check(subtype)) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(X): X is not a type object (%s)", cls->tp_name,
                     Py_TYPE(subtype)->tp_name);
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(subtype);
    if (!PyType_IsSubtype(type, cls)) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(%s): %s is not a subtype of %s", cls->tp_name, type->tp_name,
                     type->tp_name, cls->tp_name);
        return nullptr;
    }
    return refuseNew(type, nullptr, nullptr);
}

inline PyMethodDef newDefinition = {"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(newOfClass)),
                                    METH_VARARGS | METH_KEYWORDS,
                                    "Refused: objects of this class are made only by the module itself"};

// Takes the place of pybind11's allocation of a missing native object. pybind11's
// function dispatcher turns the error into the call's TypeError; so does a direct call path.
[[noreturn]] inline void* refuseMissing(std::size_t) {
    throw pybind11::type_error(
        "the object has no native object: it was made without its class's __init__ and cannot be used");
}

// An object that pybind11 makes for __init__ owns the native object it is to get, and one that it
// makes for a native object it does not own has that object: an object that has no native object
// and owns none was ended (markEnded). A Python subclass's object included.
inline bool isEnded(PyObject* self, const pybind11::detail::type_info* type) {
    namespace py = pybind11;
    if (!type || !PyObject_TypeCheck(self, type->type)) return false;
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    if (instance->owned) return false;
    for (auto& holder : py::detail::values_and_holders(instance))
        if (holder) return false;
    return true;
}

[[noreturn]] inline void refuseEnded(PyObject* self) {
    throw pybind11::type_error(qualifiedName(Py_TYPE(self)) +
                               ": the object was ended: the garbage collector destroyed its native object, and it "
                               "cannot be used");
}

// pybind11's record of the function behind a method or property accessor; nullptr for any other
// object (a direct call path's function among them).
inline pybind11::detail::function_record* recordOf(PyObject* callable) {
    namespace py = pybind11;
    if (!callable) return nullptr;
    if (PyInstanceMethod_Check(callable)) callable = PyInstanceMethod_GET_FUNCTION(callable);
    if (!PyCFunction_Check(callable)) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(callable);
    if (!self || !PyCapsule_CheckExact(self)) return nullptr;
    auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) return nullptr;
    return capsule.get_pointer<py::detail::function_record>();
}

// pybind11 lets None through as the first argument of a function that names none of its
// parameters, and converts it to a null pointer where a pointer is taken: a method bound from a
// member-function pointer (pybind11's bind_vector binds __len__ from one) takes the object it is
// called on as a pointer, so `List.__len__(None)` reads through a null one. Functions with named
// parameters refuse None as the object before converting anything (pybind11 records it as the
// parameter "self" that takes no None); give every method and property accessor that record,
// unnamed, so that keywords are taken as before: the call then ends in pybind11's own TypeError
// for incompatible arguments, and a comparison operator answers NotImplemented, as for any
// operand it cannot take. A static property's accessors take the class in that place, which is
// never None either. Constructors check the object themselves.
inline void refuseNoneAsSelf(PyObject* callable) {
    namespace py = pybind11;
    for (py::detail::function_record* record = recordOf(callable); record; record = record->next) {
        if (record->is_constructor || record->is_new_style_constructor) continue;
        const std::size_t positional = record->nargs - record->has_args - record->has_kwargs;
        if (positional == 0) continue;  // the object is one of *args
        if (record->args.empty()) {
            // All or none: pybind11 takes a parameter's record by its position.
            for (std::size_t i = 0; i < positional; ++i)
                record->args.emplace_back(nullptr, nullptr, py::handle(), /*convert=*/true, /*none=*/i != 0);
        } else {
            record->args.front().none = false;
        }
    }
}

inline void refuseNoneAsSelfIn(PyTypeObject* type) {
    PyObject* key;
    PyObject* value;
    Py_ssize_t position = 0;
    while (PyDict_Next(type->tp_dict, &position, &key, &value)) {
        if (PyObject_TypeCheck(value, &PyProperty_Type)) {
            for (const char* accessor : {"fget", "fset"}) {
                PyObject* function = PyObject_GetAttrString(value, accessor);
                if (!function) throw pybind11::error_already_set();
                refuseNoneAsSelf(function);
                Py_DECREF(function);
            }
        } else if (PyInstanceMethod_Check(value)) {
            refuseNoneAsSelf(value);
        }
    }
}

inline void refuseNewOf(PyTypeObject* type) {
    namespace py = pybind11;
    auto function = py::reinterpret_steal<py::object>(PyCFunction_New(&newDefinition, reinterpret_cast<PyObject*>(type)));
    if (!function) throw py::error_already_set();
    auto method = py::reinterpret_steal<py::object>(PyStaticMethod_New(function.ptr()));
    if (!method) throw py::error_already_set();
    // Into the class's own dictionary, not set as an attribute: setting it would also point the
    // creation slot of every subclass at it, of those with a constructor too. The slot itself
    // refuses; then the base's __new__ (`pybind11_object.__new__(Class)`, object's) refuses the
    // class as unsafe, and a Python subclass, which inherits the slot, is refused as well.
    if (PyDict_SetItemString(type->tp_dict, "__new__", method.ptr()) != 0) throw py::error_already_set();
    type->tp_new = refuseNew;
    PyType_Modified(type);
}

// A class with a constructor below one without (a QoS below the QoS base) makes its objects
// through pybind11's slot and finds pybind11's __new__, as every other class with a
// constructor does, where it would now find, or have inherited, the base's refusal.
inline void keepRuntimeNew(PyTypeObject* type) {
    namespace py = pybind11;
    auto* base = reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base);
    py::object runtimeNew = py::handle(reinterpret_cast<PyObject*>(base)).attr("__new__");
    py::object found = py::handle(reinterpret_cast<PyObject*>(type)).attr("__new__");
    if (type->tp_new == base->tp_new && found.is(runtimeNew)) return;
    if (PyDict_SetItemString(type->tp_dict, "__new__", runtimeNew.ptr()) != 0) throw py::error_already_set();
    type->tp_new = base->tp_new;
    PyType_Modified(type);
}

// An enumeration's docstring comes from a property whose getter reads its argument as the class
// even when it is none (`vars(E)["__doc__"].fget(E.X)` reads a member as a class object). The
// text is settled once the members are: the class keeps the text itself instead.
inline void settleEnumerationDoc(PyTypeObject* type) {
    namespace py = pybind11;
    if (!PyDict_GetItemString(type->tp_dict, "__entries")) return;
    py::object doc = py::handle(reinterpret_cast<PyObject*>(type)).attr("__doc__");
    if (PyDict_SetItemString(type->tp_dict, "__doc__", doc.ptr()) != 0) throw py::error_already_set();
    PyType_Modified(type);
}

}  // namespace object_guard

// Guards every class registered so far whose module is `m` or one of its submodules, and every
// class that only this module sees (pybind11's classes for iterators over bound lists, which
// it registers on the first iteration: iterate once before). Called at the end of the module's
// initialisation, with the interpreter lock held.
inline void guardClasses(pybind11::module_& m) {
    namespace py = pybind11;
    const std::string scope = m.attr("__name__").cast<std::string>();
    std::vector<PyTypeObject*> constructed;
    auto guard = [&constructed](py::detail::type_info* info) {
        info->operator_new = object_guard::refuseMissing;
        object_guard::refuseNoneAsSelfIn(info->type);
        object_guard::settleEnumerationDoc(info->type);
        if (object_guard::hasConstructor(info->type))
            constructed.push_back(info->type);
        else
            object_guard::refuseNewOf(info->type);
    };
    for (auto& registered : py::detail::get_internals().registered_types_cpp) {
        PyObject* type = reinterpret_cast<PyObject*>(registered.second->type);
        const std::string module = py::handle(type).attr("__module__").cast<std::string>();
        if (module == scope || module.compare(0, scope.size() + 1, scope + ".") == 0) guard(registered.second);
    }
    for (auto& registered : py::detail::get_local_internals().registered_types_cpp) guard(registered.second);
    for (PyTypeObject* type : constructed) object_guard::keepRuntimeNew(type);
}

// Marks an object whose native object the garbage collector ended (after taking it out of the
// object, before destroying it): isEnded() then tells it apart from one made without __init__.
inline void markEnded(PyObject* self) { reinterpret_cast<pybind11::detail::instance*>(self)->owned = false; }

// A caster that takes no None where a converter would turn it into an empty object (pybind11's
// converter of a shared holder does): None is then refused like any object of another class.
template <class Caster>
class __attribute__((visibility("hidden"))) NoneRefused : public Caster {
public:
    bool load(pybind11::handle source, bool convert) { return !source.is_none() && Caster::load(source, convert); }
};

// The caster of a class whose objects can be ended: refuses an ended object by saying so, as the
// object a method is called on and as an argument alike; everything else as pybind11's own. Every
// translation unit that converts the class must see the same caster: declare it in the header that
// the class's Python users share. (Hidden, as pybind11's own casters are.)
template <class T>
class __attribute__((visibility("hidden"))) EndableCaster : public pybind11::detail::type_caster_base<T> {
public:
    bool load(pybind11::handle source, bool convert) {
        if (source && object_guard::isEnded(source.ptr(), this->typeinfo)) object_guard::refuseEnded(source.ptr());
        return pybind11::detail::type_caster_base<T>::load(source, convert);
    }
};

}  // namespace pysupport
