#include "rivederu.hpp"

namespace py = pybind11;

namespace rivederu {

void bindPubSub(py::module_&) {}

}  // namespace rivederu
