#include "pysupport/MainInterpreterModule.hpp"
#include "pysupport/ObjectGuard.hpp"
#include "pysupport/Timeout.hpp"
#include "rivederu.hpp"

PYSUPPORT_MODULE(rivederu, m) {
    pysupport::importDatetime();
    m.doc() = "Python face of the pux middleware";
    rivederu::bindCore(m);
    rivederu::bindPubSub(m);
    rivederu::bindRr(m);
    // Last, once every class of the module is registered, the iterator classes of the lists
    // included: pybind11 registers each on the first iteration of its list.
    for (const char* list : {"PsQosList", "RrQosList"}) pybind11::iter(m.attr(list)());
    pysupport::guardClasses(m);
}
