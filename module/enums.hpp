#pragma once
#include <pybind11/pybind11.h>

namespace dovra_binding {

// Registers the interface's 24 enumerations in `scope`, each followed by the export of its values.
void registerEnumerations(pybind11::module_& scope);

}  // namespace dovra_binding
