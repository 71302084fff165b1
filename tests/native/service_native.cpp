// Test helper: Python classes for the command parameter types, standing in for their binding
// units, so that a test can see parameter objects cross the command service. Only for a type
// that no unit has registered; instances come from the middleware instance's type support.
#include <pybind11/pybind11.h>

#include "dovra/types.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/ps/DataEntity.hpp"

namespace py = pybind11;

namespace {

template <class T>
void standIn(py::module_& m, const char* name) {
    if (!py::detail::get_type_info(typeid(T))) py::class_<T, std::shared_ptr<T>>(m, name);
    m.def(("new" + std::string(name)).c_str(), [name](orv::pux::Pux& pux) {
        std::unique_ptr<orv::pux::ps::DataEntityBase> made(pux.createDataEntity("dovra", name));
        auto* typed = dynamic_cast<T*>(made.get());
        if (!typed) throw std::runtime_error(std::string("no type support for ") + name);
        made.release();
        return std::shared_ptr<T>(typed);
    });
}

}  // namespace

PYBIND11_MODULE(service_native, m) {
    py::module_::import("ModDovra");
    standIn<dovra::SwitchOnParams>(m, "SwitchOnParams");
    standIn<dovra::MoveAbsParams>(m, "MoveAbsParams");
    standIn<dovra::MoveByNameParams>(m, "MoveByNameParams");
    standIn<dovra::StartTrackParams>(m, "StartTrackParams");
    standIn<dovra::TrackOffsetParams>(m, "TrackOffsetParams");
    standIn<dovra::SetTipTiltParams>(m, "SetTipTiltParams");
    standIn<dovra::SetCustomParams>(m, "SetCustomParams");
    standIn<dovra::SetupElem>(m, "SetupElem");
}
