// The middleware's handles that may own Python objects through what they keep (a subscription its
// handler, a listener registration its listener, a server its services) take part in Python's
// garbage collection: they show the collector those objects, and clearing one ends it exactly as
// dropping it does.
#pragma once
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <pybind11/pybind11.h>

#include "orv/pux/bindings/Collectable.hpp"
#include "orv/pux/bindings/python.hpp"
#include "pysupport/ObjectGuard.hpp"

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

// The native object behind a Python object of Native's class (or of a Python subclass); nullptr
// once it is gone (ended).
template <class Native>
const Native* nativeOf(PyObject* self) {
    namespace py = pybind11;
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    auto holder = instance->get_value_and_holder(py::detail::get_type_info(typeid(Native)), false);
    return holder && holder.holder_constructed() ? holder.template value_ptr<Native>() : nullptr;
}

// Ends the native object as the object's own deallocation would, and leaves the Python object
// ended (see pysupport::markEnded), which every use then refuses. The object may be reached again
// while it is cleared, and after: what the native object keeps goes when it is destroyed, and with
// it may run Python code (a finalizer, a weak reference's callback) that hands the object on. So
// the native object leaves the Python object first and is destroyed last, when nothing can reach
// it through the Python object any more.
template <class Native, class Holder>
void endNative(PyObject* self) {
    namespace py = pybind11;
    auto* instance = reinterpret_cast<py::detail::instance*>(self);
    std::optional<Holder> ending;  // an object holds Native's part once
    for (auto& holder : py::detail::values_and_holders(instance)) {
        if (!holder) continue;
        if (holder.instance_registered()) {
            py::detail::deregister_instance(instance, holder.value_ptr(), holder.type);
            holder.set_instance_registered(false);
        }
        if (*holder.type->cpptype == typeid(Native) && holder.holder_constructed()) {
            ending.emplace(std::move(holder.template holder<Holder>()));
            holder.template holder<Holder>().~Holder();
            holder.set_holder_constructed(false);
            holder.value_ptr() = nullptr;
        } else if (instance->owned || holder.holder_constructed()) {
            holder.type->dealloc(holder);  // a base of a Python subclass's that is not Native's
        }
    }
    pysupport::markEnded(self);
    py::error_scope keep;  // as pybind11 destroys: a Python error pending meanwhile stays
    ending.reset();
}

template <class Native, class Holder>
void setUp(PyHeapTypeObject* heap) {
    PyTypeObject* type = &heap->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
        Py_VISIT(Py_TYPE(self));
        const Native* native = nativeOf<Native>(self);
        if (!native) return 0;
        Visit context{visit, arg};
        return native->visitHeld(&visitHeld, &context);
    };
    type->tp_clear = [](PyObject* self) -> int {
        endNative<Native, Holder>(self);
        return 0;
    };
    // The collector must no longer see an object whose native part is being destroyed: that
    // may run Python code, and with it a collection. (pybind11's own deallocation leaves the
    // object tracked.)
    type->tp_dealloc = [](PyObject* self) {
        PyObject_GC_UnTrack(self);
        pybind11::detail::pybind11_object_dealloc(self);
    };
}

}  // namespace collect

// The Python class of a handle Native held by Holder (Native offers visitHeld(HeldVisitor, void*),
// see Held.hpp), registered with pybind11's extras; its casters are declared with the handles'
// other Python declarations (orv/pux/bindings/python.hpp).
template <class Native, class Holder = std::unique_ptr<Native>, class... Extra>
pybind11::class_<Native, Holder> collectableClass(pybind11::handle scope, const char* name, const Extra&... extra) {
    static_assert(std::is_base_of<pysupport::EndableCaster<Native>, pybind11::detail::make_caster<Native>>::value,
                  "a collectable handle's objects can be ended: declare its caster as an EndableCaster");
    return pybind11::class_<Native, Holder>(scope, name, extra...,
                                            pybind11::custom_type_setup(&collect::setUp<Native, Holder>));
}

}  // namespace rivederu
