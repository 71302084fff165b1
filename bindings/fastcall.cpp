#include "bindings/fastcall.hpp"

#if DOVRA_DIRECT_CALLS

#include "pysupport/Timeout.hpp"

namespace dovra_binding {

namespace {

// pybind11's capsules carry this text as their name; it identifies its own records by the
// address of its name, never by the text, so a capsule of ours is never taken for one of them.
const char capsuleName[] = "pybind11_function_record_capsule";

void destroyCapsule(PyObject* capsule) {
    delete static_cast<DirectMethod*>(PyCapsule_GetPointer(capsule, capsuleName));
}

[[noreturn]] void notTheRuntimes(const char* name) {
    py::pybind11_fail(std::string("defFast: \"") + name + "\" is not a single function registered by the runtime");
}

}  // namespace

DirectMethod::~DirectMethod() { Py_XDECREF(runtime); }

PyObject* DirectMethod::callRuntime(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
    // As the interpreter calls a function of pybind11's kind: the positional arguments in a
    // tuple, the keywords in a dict.
    auto positional = py::reinterpret_steal<py::object>(PyTuple_New(nargs));
    if (!positional) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(positional.ptr(), i, Py_NewRef(args[i]));
    py::object keywords;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        keywords = py::reinterpret_steal<py::object>(PyDict_New());
        if (!keywords) return nullptr;
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i)
            if (PyDict_SetItem(keywords.ptr(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) return nullptr;
    }
    auto dispatch = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(PyCFunction_GET_FUNCTION(runtime)));
    return dispatch(PyCFunction_GET_SELF(runtime), positional.ptr(), keywords.ptr());
}

void DirectMethod::resultNotConverted() const {
    // pybind11's words for the same failure.
    std::string message = "Unable to convert function return value to a Python type! The signature was\n\t";
    message += record->signature;
    if (message.find("std::") != std::string::npos)
        message += "\n\n"
                   "Did you forget to `#include <pybind11/stl.h>`? Or <pybind11/complex.h>,\n"
                   "<pybind11/functional.h>, <pybind11/chrono.h>, etc. Some automatic\n"
                   "conversions are optional and require extra headers to be included\n"
                   "when compiling your pybind11 module.";
    if (PyErr_Occurred())
        py::raise_from(PyExc_TypeError, message.c_str());
    else
        PyErr_SetString(PyExc_TypeError, message.c_str());
}

void installDirect(py::handle cls, const char* name, std::unique_ptr<DirectMethod> method, DirectEntry entry) {
    // pybind11 registers a method as an instance method wrapping its built-in function, whose
    // self is the capsule of the function's record.
    PyObject* registered = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, name);
    if (!registered || !PyInstanceMethod_Check(registered)) notTheRuntimes(name);
    PyObject* runtime = PyInstanceMethod_GET_FUNCTION(registered);
    if (!PyCFunction_Check(runtime)) notTheRuntimes(name);
    PyObject* self = PyCFunction_GET_SELF(runtime);
    if (!self || !PyCapsule_CheckExact(self)) notTheRuntimes(name);
    auto record = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(record)) notTheRuntimes(name);
    method->record = record.get_pointer<py::detail::function_record>();
    if (method->record->next) notTheRuntimes(name);  // overloads are chosen by pybind11 alone

    const PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(runtime)->m_ml;
    if (def->ml_flags != (METH_VARARGS | METH_KEYWORDS)) notTheRuntimes(name);  // as callRuntime calls it
    method->name = def->ml_name;
    if (def->ml_doc) method->doc = def->ml_doc;
    method->def.ml_name = method->name.c_str();
    method->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
    method->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    method->def.ml_doc = def->ml_doc ? method->doc.c_str() : nullptr;
    method->runtime = Py_NewRef(runtime);

    DirectMethod* held = method.get();
    auto capsule = py::reinterpret_steal<py::object>(PyCapsule_New(held, capsuleName, destroyCapsule));
    if (!capsule) throw py::error_already_set();
    method.release();  // the capsule's now
    if (PyCapsule_SetContext(capsule.ptr(), held) < 0) throw py::error_already_set();
    // pybind11's module attribute, as pybind11 gives it to its own function.
    auto function = py::reinterpret_steal<py::object>(
        PyCFunction_NewEx(&held->def, capsule.ptr(), reinterpret_cast<PyCFunctionObject*>(runtime)->m_module));
    if (!function) throw py::error_already_set();
    auto wrapped = py::reinterpret_steal<py::object>(PyInstanceMethod_New(function.ptr()));
    if (!wrapped) throw py::error_already_set();
    py::setattr(cls, name, wrapped);
}

void translateCurrentException() {
    if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators))
        return;
    if (py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators)) return;
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
}

bool isExactTimedelta(PyObject* o) {
    // Without the interface of the date types (never imported) pybind11's converter decides,
    // and says what is wrong.
    PyDateTime_CAPI* api = pysupport::datetimeApi;
    return api && Py_IS_TYPE(o, api->DeltaType);
}

bool isRegisteredDerived(PyTypeObject* type, const py::detail::type_info* target) {
    if (!PyType_IsSubtype(type, target->type)) return false;
    // pybind11 keeps, for every class it registered, exactly its own record; a class derived in
    // Python has there (if it was met) the records of its registered bases.
    auto& types = py::detail::get_internals().registered_types_py;
    auto found = types.find(type);
    return found != types.end() && found->second.size() == 1 && found->second.front()->type == type;
}

}  // namespace dovra_binding

#endif  // DOVRA_DIRECT_CALLS
