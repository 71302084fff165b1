// The Python clients of AppCmds: one delegate template for the synchronous and the asynchronous
// client, and one registration template for their submodules. The commands come from the
// module's catalogue of them.
#pragma once
#include <cctype>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/held.hpp"
#include "bindings/service/commands.hpp"
#include "bindings/service/service.hpp"
#include "dovra/AppCmds.hpp"
#include "orv/pux/PuxTypeTraits.hpp"
#include "orv/pux/ZebFactory.hpp"
#include "orv/pux/bindings/FutureDelegate.hpp"
#include "pysupport/Interpreter.hpp"
#include "orv/pux/bindings/python.hpp"
#include "orv/pux/bindings/rr/ClientRrEntityBaseDelegate.hpp"

// The factory's client creation for any interface T of a type library: the instance that serves
// the URI makes it, with the caller's properties over the instance's defaults.
template <class T>
std::unique_ptr<T> orv::pux::ZebFactory::getClient(const network::uri& uri, const rr::qos::QoSList& qos,
                                                   const Properties& properties) {
    std::shared_ptr<Pux> pux = getPux(uri);
    if (!pux)
        throw std::runtime_error("no middleware instance serves the URI '" + uri.string() + "' (unknown scheme '" +
                                 uri.scheme() + "')");
    Properties merged = pux->getDefaultProperties();
    for (const auto& [key, value] : properties) merged[key] = value;  // in key order; the caller's value wins
    std::string libraryName = PuxTypeTraits<T, true>::libraryName;
    std::string typeName = PuxTypeTraits<T, true>::name;
    std::unique_ptr<rr::ClientRrEntity> client = pux->createClient(libraryName, typeName, uri, qos, merged);
    T* typed = dynamic_cast<T*>(client.get());
    if (!typed) return nullptr;
    client.release();
    return std::unique_ptr<T>(typed);
}

namespace dovra_binding __attribute__((visibility("hidden"))) {

using orv::pux::bindings::FutureDelegate;
using orv::pux::bindings::rr::ClientRrEntityBaseDelegate;

// The native object behind a Python client: sole owner of the middleware client. `Service` is
// the service interface whose description the client reports.
template <class Client, class Service>
class ClientDelegate final : public virtual ClientRrEntityBaseDelegate {
public:
    using ClientType = Client;

    explicit ClientDelegate(std::unique_ptr<Client> made) : owner(std::move(made)), client(owner.get()) {}

    void close() override { client->close(); }

    // Entered with the interpreter lock held; releases it around the middleware call.
    FutureDelegate<void, void> asyncConnect() override {
        pysupport::InterpreterUnlocked release;
        return FutureDelegate<void, void>(client->asyncConnect());
    }

    orv::pux::rr::ListenerRegistration registerConnectionListener(const std::function<void(bool)>& listener) override {
        return client->registerConnectionListener(listener);
    }

    std::shared_ptr<orv::pux::Pux> getPux() const override { return client->getPux(); }

    std::string serviceDescription() const { return Service::serviceDescription(); }

#define DOVRA_DELEGATE_COMMAND0(Command) \
    auto Command() { return reply(client->Command()); }
#define DOVRA_DELEGATE_COMMAND1(Command, Argument, argument, Bound) \
    auto Command(const Argument& argument) { return reply(client->Command(argument)); }
    APPCMDS_COMMANDS(DOVRA_DELEGATE_COMMAND0, DOVRA_DELEGATE_COMMAND1)
#undef DOVRA_DELEGATE_COMMAND0
#undef DOVRA_DELEGATE_COMMAND1

    std::unique_ptr<Client> owner;
    Client* client;

private:
    static std::string reply(std::string text) { return text; }
    static std::unique_ptr<FutureDelegate<std::string, std::string>> reply(boost::future<std::string>&& future) {
        return std::make_unique<FutureDelegate<std::string, std::string>>(std::move(future));
    }
};

// What "staticGetClient" returns: declared as the base delegate, handed to Python as the
// delegate's own class (which a holder of the base could not do: the base is virtual).
template <class Delegate>
struct NewClient {
    std::unique_ptr<Delegate> delegate;
};

// A command's argument as the client, which runs without the interpreter lock, may read it:
// converted values are the call's own already; parameter objects are shared with Python, where
// another thread may change or free them meanwhile, and are copied first, with the lock held.
inline const std::string& ownArgument(const std::string& text) { return text; }
inline const std::vector<std::string>& ownArgument(const std::vector<std::string>& texts) { return texts; }
template <class P>
std::shared_ptr<P> ownArgument(const std::shared_ptr<P>& parameters) {
    return parameters ? std::shared_ptr<P>(parameters->clone()) : nullptr;
}
template <class P>
std::vector<std::shared_ptr<P>> ownArgument(const std::vector<std::shared_ptr<P>>& list) {
    std::vector<std::shared_ptr<P>> copy;
    copy.reserve(list.size());
    for (const auto& item : list) copy.push_back(ownArgument(item));
    return copy;
}

// A connection listener: any Python callable taking a bool, but not None.
struct ConnectionListener {
    std::function<void(bool)> function;
};

}  // namespace dovra_binding

// The native objects behind the two Python clients.
namespace dovra {
using AppCmdsSyncDelegate = dovra_binding::ClientDelegate<AppCmdsSync, AppCmds>;
using AppCmdsAsyncDelegate = dovra_binding::ClientDelegate<AppCmdsAsync, AsyncAppCmds>;
}  // namespace dovra

namespace pybind11 {
namespace detail {

template <class Delegate>
struct type_caster<dovra_binding::NewClient<Delegate>> {
    static constexpr auto name = make_caster<dovra_binding::ClientRrEntityBaseDelegate>::name;
    static handle cast(dovra_binding::NewClient<Delegate>&& made, return_value_policy policy, handle parent) {
        if (!made.delegate) return none().release();
        return make_caster<std::unique_ptr<Delegate>>::cast(std::move(made.delegate), policy, parent);
    }
};

// Holds the Python callable for every copy the middleware makes of the listener; the last copy
// lets go of it with the interpreter lock, on whatever thread it goes. The middleware's listener
// registration shows it to Python's garbage collector.
template <>
struct type_caster<dovra_binding::ConnectionListener> {
    using Function = make_caster<std::function<void(bool)>>;

public:
    PYBIND11_TYPE_CASTER(dovra_binding::ConnectionListener, Function::name);
    bool load(handle source, bool) {
        if (source.is_none() || !PyCallable_Check(source.ptr())) return false;
        auto held = std::make_shared<const dovra_binding::HeldObject>(source);
        value.function = orv::pux::HoldingFunction<void(bool)>(
            [held](bool up) {
                pysupport::InterpreterLock lock;
                if (!lock) return;  // Python no longer runs: there is nobody to tell
                PyObject* state[] = {Py_NewRef(up ? Py_True : Py_False)};
                pysupport::callAndDrop(Py_NewRef(held->get()), state);
            },
            held);
        return true;
    }
};

}  // namespace detail
}  // namespace pybind11

namespace dovra_binding __attribute__((visibility("hidden"))) {

// A list argument's shape getter, "get<Command>Arg<Argument>Shape": its one dimension is the
// most items the list holds. Other arguments (bound 0) have none.
template <class Class>
void bindShapeGetter(Class& cls, const char* command, std::string argument, std::size_t bound) {
    if (bound == 0) return;
    std::string doc = "Return " + argument + " dimensions";
    argument[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
    std::string name = std::string("get") + command + "Arg" + argument + "Shape";
    cls.def_static(name.c_str(), [bound] { return std::make_tuple(bound); }, doc.c_str());
}

// The client submodule `name` of `appCmds`: its "staticGetClient", then the client class with
// the entity operations and the commands, each list command followed by its shape getter.
template <class Delegate>
void bindClient(pybind11::module_& appCmds, const char* name, const char* doc) {
    namespace py = pybind11;
    using Base = ClientRrEntityBaseDelegate;
    py::module_ submodule = appCmds.def_submodule(name, doc);
    submodule.def(
        "staticGetClient",
        [](orv::pux::ZebFactory& factory, const network::uri& uri, const orv::pux::rr::qos::QoSList& qos,
           const orv::pux::Properties& properties) {
            orv::pux::rr::qos::QoSList ownQos(qos);  // the list is Python's; its items cannot change
            return pysupport::withoutLock([&] {
                auto client = factory.getClient<typename Delegate::ClientType>(uri, ownQos, properties);
                return NewClient<Delegate>{client ? std::make_unique<Delegate>(std::move(client)) : nullptr};
            });
        },
        "Return new instance of Client Rr Entity delegate");

    py::class_<Delegate, Base, std::unique_ptr<Delegate>> cls(submodule, name, py::multiple_inheritance());
    cls.def("asyncConnect", [](Delegate& self) { return static_cast<Base&>(self).asyncConnect(); },
            "Explicit connect request");
    cls.def("close", [](Delegate& self) { static_cast<Base&>(self).close(); },
            "Close this instance and release all resources");
    cls.def("registerConnectionListener",
            [](Delegate& self, const ConnectionListener& listener) {
                return static_cast<Base&>(self).registerConnectionListener(listener.function);
            },
            "Register connection listener");
    cls.def("getPux", [](Delegate& self) { return static_cast<const Base&>(self).getPux(); },
            "Return reference to the Pux owning this entity");
    cls.def("serviceDescription", [](Delegate& self) { return self.serviceDescription(); },
            "Return description of this service in XML format");

    using pysupport::withoutLock;
#define DOVRA_BIND_COMMAND0(Command) \
    cls.def(#Command, [](Delegate& self) { return withoutLock([&] { return self.Command(); }); }, #Command);
#define DOVRA_BIND_COMMAND1(Command, Argument, argument, Bound)                    \
    cls.def(                                                                       \
        #Command,                                                                  \
        [](Delegate& self, const Argument& argument) {                             \
            decltype(auto) own = ownArgument(argument);                            \
            return withoutLock([&] { return self.Command(own); });                 \
        },                                                                         \
        #Command);                                                                 \
    bindShapeGetter(cls, #Command, #argument, Bound);
    APPCMDS_COMMANDS(DOVRA_BIND_COMMAND0, DOVRA_BIND_COMMAND1)
#undef DOVRA_BIND_COMMAND0
#undef DOVRA_BIND_COMMAND1
}

}  // namespace dovra_binding
