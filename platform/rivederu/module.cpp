#include "rivederu.hpp"

PYBIND11_MODULE(rivederu, m) {
    m.doc() = "Python face of the pux middleware";
    rivederu::bindCore(m);
    rivederu::bindPubSub(m);
    rivederu::bindRr(m);
}
