// Shared by the middleware's Python module and every extension that binds against it: the two
// quality-of-service lists are opaque list types, registered once by the middleware's module.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "orv/pux/ps/qos.hpp"
#include "orv/pux/rr/qos.hpp"

PYBIND11_MAKE_OPAQUE(orv::pux::ps::qos::QoSList)
PYBIND11_MAKE_OPAQUE(orv::pux::rr::qos::QoSList)
