// What a handler, a listener or a service entity made in Python's bindings holds of Python (see
// Held.hpp): Python's garbage collector sees it through the middleware handle that keeps it, so a
// cycle through that handle (a handler that refers back to its own subscription) is collected.
#pragma once
#include <Python.h>

#include "orv/pux/Held.hpp"

namespace orv {
namespace pux {
namespace bindings {

class Collectable : public Held {
public:
    // As a type's tp_traverse: visits each Python object that this holds a reference of its own to.
    virtual int traverse(visitproc visit, void* arg) const = 0;
};

}  // namespace bindings
}  // namespace pux
}  // namespace orv
