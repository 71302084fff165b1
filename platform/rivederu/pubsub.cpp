/*
 * Registers the publish/subscribe enumerations, the subscription, sample info and data-access
 * classes on the module. A DataAccessClient is built from a ZebFactory and a Uri: requirePux picks
 * the middleware instance for that URI, and its createDataAccess makes the synchronous client that
 * the wrapper keeps. ref() hands that same client to Python as DataAccessSync.
 */
#include "network/uri.hpp"
#include "orv/pux/FactoryAccess.hpp"
#include "orv/pux/ZebFactory.hpp"
#include "orv/pux/ps/Endpoints.hpp"
#include "orv/pux/rr/da/DataAccess.hpp"
#include "collectable.hpp"
#include "rivederu.hpp"

namespace py = pybind11;
using namespace orv::pux;

namespace rivederu {

namespace {

// The Python face of a data-access client: "ref" gives the middleware's client itself.
struct DataAccessClient {
    // Held by shared pointer, so every object that ref() hands out shares it and keeps it alive
    // after the wrapper goes.
    std::shared_ptr<rr::da::DataAccessSync> client;
};

}  // namespace

void bindPubSub(py::module_& m) {
    py::enum_<ps::InstanceState>(m, "InstanceState")
        .value("ALIVE", ps::ALIVE)
        .value("DISPOSED", ps::DISPOSED)
        .value("ANY", ps::ANY);
    py::enum_<ps::InstanceEvent>(m, "InstanceEvent")
        .value("NEW_INSTANCE", ps::NEW_INSTANCE)
        .value("NEW_DATA", ps::NEW_DATA)
        .value("INSTANCE_DISPOSED", ps::INSTANCE_DISPOSED);

    collectableClass<ps::Subscription>(m, "Subscription", "A subscription; dropping it ends the subscription");

    py::class_<rr::da::SampleInfo>(m, "SampleInfo")
        .def(py::init<>())
        .def_readonly("valid", &rr::da::SampleInfo::valid)
        .def_readonly("sourceTimestamp", &rr::da::SampleInfo::sourceTimestamp);

    // No constructor is bound, so Python gets objects of this class only from ref(), and
    // guardClasses refuses its __new__.
    py::class_<rr::da::DataAccessSync, std::shared_ptr<rr::da::DataAccessSync>>(m, "DataAccessSync");

    py::class_<DataAccessClient>(m, "DataAccessClient")
        .def(py::init([](ZebFactory& factory, const network::uri& uri) {
            // The URI picks the instance and also goes to createDataAccess, so one Uri chooses
            // both the middleware and the endpoint.
            return DataAccessClient{FactoryAccess::requirePux(factory, uri)->createDataAccess(uri)};
        }))
        .def("ref", [](DataAccessClient& c) { return c.client; }, "The middleware's data-access client");
}

}  // namespace rivederu
