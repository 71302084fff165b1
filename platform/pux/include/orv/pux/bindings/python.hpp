// Shared by the middleware's Python module and every extension that binds against it: the two
// quality-of-service lists are opaque list types, registered once by the middleware's module, whose
// items are never None; the handles that the garbage collector can end (see rivederu's
// collectable.hpp) are refused as ended, by every extension's functions alike.
#pragma once
#include <memory>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "orv/pux/ps/Endpoints.hpp"
#include "orv/pux/ps/qos.hpp"
#include "orv/pux/rr/ListenerRegistration.hpp"
#include "orv/pux/rr/Server.hpp"
#include "orv/pux/rr/qos.hpp"
#include "pysupport/ObjectGuard.hpp"

PYBIND11_MAKE_OPAQUE(orv::pux::ps::qos::QoSList)
PYBIND11_MAKE_OPAQUE(orv::pux::rr::qos::QoSList)

namespace pybind11 {
namespace detail {

template <>
class type_caster<std::shared_ptr<orv::pux::ps::qos::QoS>>
    : public pysupport::NoneRefused<copyable_holder_caster<orv::pux::ps::qos::QoS, std::shared_ptr<orv::pux::ps::qos::QoS>>> {};
template <>
class type_caster<std::shared_ptr<orv::pux::rr::qos::QoS>>
    : public pysupport::NoneRefused<copyable_holder_caster<orv::pux::rr::qos::QoS, std::shared_ptr<orv::pux::rr::qos::QoS>>> {};

template <>
class type_caster<orv::pux::ps::Subscription> : public pysupport::EndableCaster<orv::pux::ps::Subscription> {};
template <>
class type_caster<orv::pux::rr::ListenerRegistration>
    : public pysupport::EndableCaster<orv::pux::rr::ListenerRegistration> {};
template <>
class type_caster<orv::pux::rr::Server> : public pysupport::EndableCaster<orv::pux::rr::Server> {};

}  // namespace detail
}  // namespace pybind11
