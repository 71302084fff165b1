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

namespace pybind11 {
namespace detail {

template <>
class type_caster<std::chrono::milliseconds> {
public:
    PYBIND11_TYPE_CASTER(std::chrono::milliseconds, const_name("datetime.timedelta"));

    bool load(handle src, bool) {
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
            if (!PyDateTimeAPI) throw error_already_set();
        }
        if (!src) return false;
        if (PyDelta_Check(src.ptr())) {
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
        if (!PyDateTimeAPI) {
            PyDateTime_IMPORT;
            if (!PyDateTimeAPI) throw error_already_set();
        }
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
        handle delta = PyDelta_FromDSU(static_cast<int>(days), static_cast<int>(ms / 1000),
                                       static_cast<int>((ms % 1000) * 1000));
        if (!delta) throw error_already_set();
        return delta;
    }
};

}  // namespace detail
}  // namespace pybind11
