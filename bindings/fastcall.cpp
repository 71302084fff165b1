#include "bindings/fastcall.hpp"

#include <cstddef>

namespace dovra_binding {

namespace {

PyObject* vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    auto* m = reinterpret_cast<FastMethod*>(self);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) {
        if (PyObject* result = m->call(m->target, args, nargs)) return result;
        if (PyErr_Occurred()) return nullptr;
    }
    return PyObject_Vectorcall(m->slow, args, nargsf, kwnames);
}

void dealloc(PyObject* self) {
    auto* m = reinterpret_cast<FastMethod*>(self);
    Py_XDECREF(m->slow);
    if (m->destroy) m->destroy(m->target);
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// Bound to an instance like any method; through the class it stays the plain function.
PyObject* descrGet(PyObject* self, PyObject* obj, PyObject*) {
    if (!obj) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

PyObject* forward(PyObject* self, void* attribute) {
    return PyObject_GetAttrString(reinterpret_cast<FastMethod*>(self)->slow, static_cast<const char*>(attribute));
}

PyGetSetDef getset[] = {
    {"__doc__", forward, nullptr, nullptr, const_cast<char*>("__doc__")},
    {"__name__", forward, nullptr, nullptr, const_cast<char*>("__name__")},
    {"__qualname__", forward, nullptr, nullptr, const_cast<char*>("__qualname__")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef members[] = {
    {"__vectorcalloffset__", Py_T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(FastMethod, vectorcall)), Py_READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyTypeObject* fastMethodType() {
    // Made once and kept for the life of the process.
    static PyTypeObject* type = [] {
        PyType_Slot slots[] = {
            {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
            {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
            {Py_tp_descr_get, reinterpret_cast<void*>(descrGet)},
            {Py_tp_getset, getset},
            {Py_tp_members, members},
            {0, nullptr},
        };
        PyType_Spec shape = {"ModDovra.method", sizeof(FastMethod), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
                                Py_TPFLAGS_DISALLOW_INSTANTIATION,
                            slots};
        return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&shape));
    }();
    return type;
}

}  // namespace

PyObject* newFastMethod(PyObject* slow, PyObject* (*call)(void*, PyObject* const*, Py_ssize_t), void* target,
                        void (*destroy)(void*)) {
    PyTypeObject* type = fastMethodType();
    if (!type) {
        destroy(target);
        return nullptr;
    }
    auto* m = PyObject_New(FastMethod, type);
    if (!m) {
        destroy(target);
        return nullptr;
    }
    m->vectorcall = vectorcall;
    m->slow = Py_NewRef(slow);
    m->call = call;
    m->target = target;
    m->destroy = destroy;
    return reinterpret_cast<PyObject*>(m);
}

void translateCurrentException() {
    if (py::detail::apply_exception_translators(py::detail::get_local_internals().registered_exception_translators))
        return;
    if (py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators)) return;
    PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
}

}  // namespace dovra_binding
