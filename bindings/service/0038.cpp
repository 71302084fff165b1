// The command service AppCmds.
#include <pybind11/pybind11.h>

void bind_Dovra_0038(pybind11::module_) {}
