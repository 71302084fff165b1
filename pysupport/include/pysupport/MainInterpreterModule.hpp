// The entry point of the middleware's Python module and of every extension binding against it:
// PYSUPPORT_MODULE(name, m) { ... } in place of pybind11's own module macro.
//
// pybind11 keeps one registry of classes for the whole process, which serves one
// interpreter only: a body that runs in a subinterpreter registers its classes there, and the
// main interpreter's own import afterwards fails on them or crashes. So the module refuses
// every interpreter but the main one, before the body or pybind11's registry is touched:
// - a single-phase module's entry point runs in an isolated subinterpreter too, before the
//   interpreter refuses the module, so the refusal has to be ours;
// - once the main interpreter has imported a module whose definition says it cannot be
//   initialised again (size -1, as pybind11's macro makes it), another interpreter gets a
//   copy of its namespace without the entry point being called at all. With size 0 the entry
//   point is called there too, and refuses.
// Size 0 also means that the main interpreter calls the entry point again when the module is
// imported anew (removed from sys.modules first): the body cannot run twice (pybind11 refuses
// to register a class again), so the module made the first time is handed back.
#pragma once
#include <Python.h>

#include <pybind11/pybind11.h>

namespace pysupport {

inline PyObject* initMainInterpreterModule(PyModuleDef* def, void (*body)(pybind11::module_&)) {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyObject* message = PyUnicode_FromFormat(
            "%s: loads only in the main interpreter, not in a subinterpreter (its bindings keep one "
            "state for the whole process)",
            def->m_name);
        PyObject* name = PyUnicode_FromString(def->m_name);
        if (message && name) PyErr_SetImportError(message, name, nullptr);
        Py_XDECREF(message);
        Py_XDECREF(name);
        return nullptr;
    }
    // The interpreter's own record of the module made from this definition, if any.
    if (PyObject* made = PyState_FindModule(def)) return Py_NewRef(made);
    pybind11::detail::get_internals();
    auto m = pybind11::reinterpret_steal<pybind11::module_>(PyModule_Create(def));
    if (!m) return nullptr;
    try {
        body(m);
        return m.release().ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

}  // namespace pysupport

// The interpreter series check comes first, with pybind11's own words.
#define PYSUPPORT_MODULE(name, variable)                                                                 \
    static PyModuleDef PYBIND11_CONCAT(pysupport_module_def_, name) = {                                         \
        PyModuleDef_HEAD_INIT, PYBIND11_TOSTRING(name), /* doc */ nullptr, /* size */ 0,                  \
        nullptr, nullptr, nullptr, nullptr, nullptr};                                                     \
    static void PYBIND11_CONCAT(pysupport_module_body_, name)(::pybind11::module_&);                            \
    PYBIND11_PLUGIN_IMPL(name) {                                                                          \
        PYBIND11_CHECK_PYTHON_VERSION                                                                     \
        return ::pysupport::initMainInterpreterModule(&PYBIND11_CONCAT(pysupport_module_def_, name),  \
                                                               &PYBIND11_CONCAT(pysupport_module_body_, name)); \
    }                                                                                                     \
    void PYBIND11_CONCAT(pysupport_module_body_, name)(::pybind11::module_ & (variable))
