// Python implementations of AppCmds: the native wrappers that the server calls, and the two
// "registerService" functions. One wrapper template serves both ways of answering.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "bindings/held.hpp"
#include "bindings/service/commands.hpp"
#include "bindings/service/future_bridge.hpp"
#include "bindings/service/service.hpp"
#include "dovra/AppCmds.hpp"
#include "pysupport/Interpreter.hpp"
#include "orv/pux/bindings/PuxPythonExceptionObject.hpp"
#include "orv/pux/bindings/python.hpp"
#include "orv/pux/rr/Server.hpp"

namespace py = pybind11;

namespace dovra_binding {
namespace {

// A command's argument as a new Python object. Text that is not UTF-8 is a Python error; a
// parameter whose class has no binding cannot cross, which is pybind11's cast error.
template <class T>
py::object toPython(const T& value) {
    py::handle converted = py::detail::make_caster<T>::cast(value, py::return_value_policy::automatic_reference, {});
    if (!converted) {
        std::string why = "no Python class for it";
        if (PyErr_Occurred()) why = py::error_already_set().what();
        throw py::cast_error("Unable to convert the argument of type '" + py::type_id<T>() + "' to Python: " + why);
    }
    return py::reinterpret_steal<py::object>(converted);
}

// A Python error raised by an implementation, as the native exception the server carries back:
// an exception offering "_cpp_exception_factory" becomes the native exception its factory
// stands for, anything else a runtime error with the Python error's text.
[[noreturn]] void throwAsNative(py::error_already_set& error) {
    py::object instance = error.value();
    if (!py::hasattr(instance, "_cpp_exception_factory")) throw std::runtime_error(error.what());
    // An exception's arguments are always there unless its class overrides them: an error while
    // reading them is the implementation's error like any other, not an empty argument list.
    py::list arguments;
    try {
        arguments = py::list(instance.attr("args"));
    } catch (py::error_already_set& unreadable) {
        throw std::runtime_error(unreadable.what());
    }
    py::object made = instance.attr("_cpp_exception_factory")(arguments);
    auto holder = py::cast<orv::pux::bindings::PuxPythonExceptionObjectPtr>(std::move(made));
    if (holder) holder->throw_cpp_exception();
    throw std::runtime_error("Python implementation exception handler - unknown error");
}

// Implements the service `Service` by calling the Python object's method of each command's
// name, looked up anew on every call. `Reply` is the reply text, or a future of it. The server
// that serves it shows the implementation object to Python's garbage collector.
template <class Service, class Reply>
class ServiceWrapper final : public virtual Service, public orv::pux::bindings::Collectable {
public:
    // The server may drop the last share on any thread.
    explicit ServiceWrapper(py::handle implementation) : impl(implementation) {}

    int traverse(visitproc visit, void* arg) const override { return impl.traverse(visit, arg); }

#define DOVRA_WRAP_COMMAND0(Command) \
    Reply Command() override { return answer(#Command); }
#define DOVRA_WRAP_COMMAND1(Command, Argument, argument, Bound) \
    Reply Command(const Argument& argument) override { return answer(#Command, argument); }
    APPCMDS_COMMANDS(DOVRA_WRAP_COMMAND0, DOVRA_WRAP_COMMAND1)
#undef DOVRA_WRAP_COMMAND0
#undef DOVRA_WRAP_COMMAND1

    HeldObject impl;

private:
    template <class... Argument>
    Reply answer(const char* command, const Argument&... argument) {
        pysupport::InterpreterLock lock;
        if (!lock) throw std::runtime_error("Python no longer runs");
        try {
            py::object result = call(command, argument...);
            Reply reply = [&] {
                if constexpr (std::is_same_v<Reply, std::string>) {
                    return result.cast<std::string>();  // a reply that is not text is a cast error, as it is
                } else {
                    return orv::pux::bindings::pyFutToPux<std::string>(result);
                }
            }();
            pysupport::dropNow(result);  // the last reference may run Python code
            return reply;
        } catch (py::error_already_set& error) {
            throwAsNative(error);
        }
    }

    py::object call(const char* command) { return pysupport::callPython(impl.get(), command, nullptr, 0); }
    template <class Argument>
    py::object call(const char* command, const Argument& argument) {
        py::object converted = toPython(argument);  // before the method is looked up
        PyObject* raw = converted.ptr();
        py::object result = pysupport::callPython(impl.get(), command, &raw, 1);
        pysupport::dropNow(converted);  // the implementation may have kept it, or not
        return result;
    }
};

using AppCmdsImpl = ServiceWrapper<dovra::AppCmds, std::string>;
using AsyncAppCmdsImpl = ServiceWrapper<dovra::AsyncAppCmds, boost::future<std::string>>;

// The service submodule `name` of `appCmds` with its "registerService", which has the server
// serve a new wrapper of the implementation object as the service `Traits` identifies.
template <class Wrapper, class Traits>
void bindRegistration(py::module_& appCmds, const char* name, const char* doc) {
    py::module_ submodule = appCmds.def_submodule(name, doc);
    submodule.def(
        "registerService",
        [](orv::pux::rr::Server& server, const std::string& service, py::object implementation) {
            std::shared_ptr<orv::pux::rr::RrEntity> entity(new Wrapper(implementation));
            std::string typeName = Traits::name;
            std::string libraryName = Traits::libraryName;
            server.registerService(service, entity, libraryName, typeName);
        },
        "Internal registration of the service");
}

}  // namespace

void bindAppCmdsSyncService(py::module_& appCmds) {
    bindRegistration<AppCmdsImpl, orv::pux::PuxTypeTraits<dovra::AppCmds, true>>(
        appCmds, "AppCmdsSyncService", "Sync service implementation for appcmdsSync");
}

void bindAppCmdsAsyncService(py::module_& appCmds) {
    bindRegistration<AsyncAppCmdsImpl, orv::pux::PuxTypeTraits<dovra::AsyncAppCmds, false>>(
        appCmds, "AppCmdsAsyncService", "Async service implementation for appcmdsSync");
}

}  // namespace dovra_binding
