// A Python object that the module hands to the middleware inside a handler, a listener or a
// service entity. It holds one reference of its own, which whichever thread lets go of the object
// last drops the careful way, and it shows that reference to Python's garbage collector through
// the middleware handle that keeps it (a subscription, a listener registration, a server): a cycle
// through native code, such as a handler that is a method of the object owning its subscription,
// is then collected like any other.
#pragma once
#include <pybind11/pybind11.h>

#include "orv/pux/bindings/Collectable.hpp"
#include "pysupport/Interpreter.hpp"

namespace dovra_binding __attribute__((visibility("hidden"))) {

class HeldObject final : public orv::pux::bindings::Collectable {
public:
    // Takes a new reference to `object`; made with the interpreter lock held.
    explicit HeldObject(pybind11::handle object) : object_(object.inc_ref().ptr()) {}
    ~HeldObject() override { pysupport::dropReference(object_); }
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;

    PyObject* get() const { return object_; }
    int traverse(visitproc visit, void* arg) const override {
        Py_VISIT(object_);
        return 0;
    }

private:
    PyObject* const object_;
};

}  // namespace dovra_binding
