// Timeouts cross as datetime.timedelta (or a float of seconds) and reach the middleware as
// whole milliseconds, truncated toward zero. A value that milliseconds cannot hold (infinite,
// NaN, beyond the 64-bit range, a timedelta whose microseconds overflow) is refused like any
// argument of the wrong kind, and so is an int: a bare number would hide its unit. Back in
// Python a duration is a timedelta, and one longer than a timedelta can be raises OverflowError.
//
// Shared by the middleware's Python module and every extension binding against it: one caster,
// the same rules everywhere.
#pragma once
#include <chrono>
#include <cmath>
#include <cstdint>

#include <pybind11/pybind11.h>  // Python's headers first: datetime.h builds on them

#include <datetime.h>

namespace pysupport {

// datetime's C API, one for every unit of a module. datetime.h gives each unit its own pointer,
// filled only by an import in that unit, and an import as late as a unit's first conversion
// fails once the interpreter is finishing (a __del__ at exit: the import system is gone by then).
// So each module imports it while it loads, with importDatetime(), and every unit uses this one.
inline PyDateTime_CAPI* datetimeApi = nullptr;

// Called by the body of every module that converts timeouts, before it registers anything.
inline void importDatetime() {
    if (datetimeApi) return;
    datetimeApi = static_cast<PyDateTime_CAPI*>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (!datetimeApi) throw pybind11::error_already_set();
}

inline PyDateTime_CAPI& datetime() {
    if (!datetimeApi) pybind11::pybind11_fail("timeouts: datetime's C API was not imported when the module loaded");
    return *datetimeApi;
}

}  // namespace pysupport

namespace pybind11 {
namespace detail {

template <>
class type_caster<std::chrono::milliseconds> {
public:
    PYBIND11_TYPE_CASTER(std::chrono::milliseconds, const_name("datetime.timedelta"));

    bool load(handle src, bool) {
        if (!src) return false;
        if (PyObject_TypeCheck(src.ptr(), pysupport::datetime().DeltaType)) {
            __int128 us = (static_cast<__int128>(PyDateTime_DELTA_GET_DAYS(src.ptr())) * 86400 +
                           PyDateTime_DELTA_GET_SECONDS(src.ptr())) *
                              1000000 +
                          PyDateTime_DELTA_GET_MICROSECONDS(src.ptr());
            if (us > INT64_MAX || us < INT64_MIN) return false;
            value = std::chrono::milliseconds(static_cast<int64_t>(us / 1000));
            return true;
        }
        if (PyFloat_Check(src.ptr())) {
            double ms = std::trunc(PyFloat_AS_DOUBLE(src.ptr()) * 1000.0);
            // 2^63 is exactly representable; anything at or past it (or NaN) does not fit.
            if (!(ms > -9223372036854775808.0 && ms < 9223372036854775808.0)) return false;
            value = std::chrono::milliseconds(static_cast<int64_t>(ms));
            return true;
        }
        return false;
    }

    static handle cast(const std::chrono::milliseconds& src, return_value_policy, handle) {
        PyDateTime_CAPI& api = pysupport::datetime();
        // Whole days rounded down, as timedelta normalises: the rest is 0 to 86399999 ms.
        constexpr int64_t msPerDay = 86400000;
        int64_t ms = src.count();
        int64_t days = ms / msPerDay;
        ms %= msPerDay;
        if (ms < 0) {
            ms += msPerDay;
            --days;
        }
        // timedelta's own bounds (999999999 days), which milliseconds go far beyond.
        if (days < -999999999 || days > 999999999) {
            PyErr_Format(PyExc_OverflowError, "%lld ms is out of the range of datetime.timedelta",
                         static_cast<long long>(src.count()));
            throw error_already_set();
        }
        handle delta = api.Delta_FromDelta(static_cast<int>(days), static_cast<int>(ms / 1000),
                                           static_cast<int>((ms % 1000) * 1000), 1, api.DeltaType);
        if (!delta) throw error_already_set();
        return delta;
    }
};

}  // namespace detail
}  // namespace pybind11
