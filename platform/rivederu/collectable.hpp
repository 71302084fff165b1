// The middleware's handles that may own Python objects through what they keep (a subscription its
// handler, a listener registration its listener, a server its services) take part in Python's
// garbage collection: they show the collector those objects, and clearing one ends it exactly as
// dropping it does.
#pragma once
#include <pybind11/pybind11.h>

#include "orv/pux/bindings/Collectable.hpp"

namespace rivederu {

namespace collect {

struct Visit {
    visitproc visit;
    void* arg;
};

// Python's own show their objects; the middleware's own show what they keep in turn.
inline int visitHeld(const orv::pux::Held& held, void* context) {
    const auto* collectable = dynamic_cast<const orv::pux::bindings::Collectable*>(&held);
    if (!collectable) return held.visitHeld(&visitHeld, context);
    auto* visit = static_cast<Visit*>(context);
    return collectable->traverse(visit->visit, visit->arg);
}

// The native object behind a Python object of a class registered with a single type; nullptr once
// it is gone (cleared).
template <class Native>
const Native* nativeOf(PyObject* self) {
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
    auto holder = instance->get_value_and_holder(nullptr, false);
    return holder && holder.holder_constructed() ? holder.template value_ptr<Native>() : nullptr;
}

// Destroys the native object as the object's own deallocation would, and leaves the Python object
// without one, which every use then refuses.
inline void dropNative(PyObject* self) {
    auto* instance = reinterpret_cast<pybind11::detail::instance*>(self);
    for (auto& holder : pybind11::detail::values_and_holders(instance)) {
        if (!holder) continue;
        if (holder.instance_registered()) {
            pybind11::detail::deregister_instance(instance, holder.value_ptr(), holder.type);
            holder.set_instance_registered(false);
        }
        if (instance->owned || holder.holder_constructed()) holder.type->dealloc(holder);
    }
}

}  // namespace collect

// For py::class_<Native, ...>: Native offers visitHeld(HeldVisitor, void*) (see Held.hpp).
template <class Native>
pybind11::custom_type_setup collectable() {
    return pybind11::custom_type_setup([](PyHeapTypeObject* heap) {
        PyTypeObject* type = &heap->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
            Py_VISIT(Py_TYPE(self));
            const Native* native = collect::nativeOf<Native>(self);
            if (!native) return 0;
            collect::Visit context{visit, arg};
            return native->visitHeld(&collect::visitHeld, &context);
        };
        type->tp_clear = [](PyObject* self) -> int {
            collect::dropNative(self);
            return 0;
        };
        // The collector must no longer see an object whose native part is being destroyed: that
        // may run Python code, and with it a collection. (pybind11's own deallocation leaves the
        // object tracked.)
        type->tp_dealloc = [](PyObject* self) {
            PyObject_GC_UnTrack(self);
            pybind11::detail::pybind11_object_dealloc(self);
        };
    });
}

}  // namespace rivederu
