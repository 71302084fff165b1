// The binding units, in the order the module body calls them: the data types first (each with
// the submodule Dovra), then the command service (with the submodule Dovra.AppCmds).
#pragma once
#include <pybind11/pybind11.h>

// X(number) for every data-type unit that is built.
#define DOVRA_TYPE_UNITS(X) X(0001) X(0002) X(0003) X(0004) X(0005) X(0006) X(0007) X(0008) X(0009) X(0010) \
    X(0011) X(0012) X(0013) X(0014) X(0015) X(0016) X(0017) X(0018) X(0019) X(0020) X(0021) X(0022) X(0023) \
    X(0024) X(0025) X(0026) X(0027) X(0028) X(0029) X(0030) X(0031) X(0032) X(0033) X(0034) X(0035) X(0036) \
    X(0037)

#define DOVRA_DECLARE_UNIT(n) void bind_Dovra_##n(pybind11::module_ m);
DOVRA_TYPE_UNITS(DOVRA_DECLARE_UNIT)
#undef DOVRA_DECLARE_UNIT
