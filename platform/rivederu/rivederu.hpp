// The parts of the middleware's Python module, each registering its own classes.
#pragma once
#include "orv/pux/bindings/python.hpp"

namespace rivederu {

void bindCore(pybind11::module_& m);    // exceptions, URI, factory, middleware instance, QoS lists
void bindPubSub(pybind11::module_& m);  // publish/subscribe and data access
void bindRr(pybind11::module_& m);      // request/reply: servers, client base, futures

}  // namespace rivederu
