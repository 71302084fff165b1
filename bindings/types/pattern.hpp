// The binding pattern that every data-type unit follows. A unit names its type and lists its
// fields; everything else a data type offers in Python (the data class's common methods and
// static functions, and the seven endpoint classes) comes from here, the same for all units.
//
//   void bind_Dovra_0004(pybind11::module_ m) {
//       using T = dovra::MotorPositionTopic;
//       DataType<T>(m, "MotorPositionTopic")
//           .field("uu", &T::getUu, &T::setUu)
//           ...
//           .finish();
//   }
//
// Conventions kept throughout:
// - Every method is a function taking the object by reference, never a member-function
//   pointer, so that None in place of any object the operation takes by reference or by value
//   (the object itself included) is refused with pybind11's TypeError.
// - Calls that may wait in the middleware release the interpreter lock around the middleware
//   call only: arguments are converted before and results after, with the lock held.
// - Nothing is copied: instances, events and loans cross as shared references.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <pybind11/functional.h>  // the signature text of a handler
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings/fastcall.hpp"
#include "bindings/held.hpp"
#include "pysupport/Timeout.hpp"
#include "dovra/traits.hpp"
#include "dovra/types.hpp"
#include "network/uri.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/ZebFactory.hpp"
#include "pysupport/Interpreter.hpp"
#include "orv/pux/bindings/python.hpp"
#include "orv/pux/ps/Endpoints.hpp"
#include "orv/pux/rr/da/DataAccess.hpp"

// A handler receives the subscriber and the event as objects of the unit's own classes. Naming
// them by their static type spares pybind11 a search by the dynamic type on every delivery,
// whose name it would hash twice per argument.
namespace pybind11 {
template <class T>
struct polymorphic_type_hook<orv::pux::ps::DataEvent<T>> {
    static const void* get(const orv::pux::ps::DataEvent<T>* src, const std::type_info*& type) {
        type = nullptr;
        return src;
    }
};
template <class T>
struct polymorphic_type_hook<orv::pux::ps::Subscriber<T>> {
    static const void* get(const orv::pux::ps::Subscriber<T>* src, const std::type_info*& type) {
        type = nullptr;
        return src;
    }
};
}  // namespace pybind11

// Hidden, like the pybind11 types it holds: nothing here leaves the module.
namespace dovra_binding __attribute__((visibility("hidden"))) {

namespace py = pybind11;
namespace ps = orv::pux::ps;
namespace da = orv::pux::rr::da;
using Milliseconds = std::chrono::milliseconds;
using Properties = std::map<std::string, std::string>;
using pysupport::withoutLock;

// What a call hands to the middleware while the interpreter lock is let go must be out of reach
// of every other Python thread (which may change or free what it can reach meanwhile): the call
// copies it first, with the lock held. A sample is copied whole; an instance given as a key, by
// its key (the middleware reads nothing else of it).
template <class T>
std::unique_ptr<T> ownCopy(const T& data) {
    return data.clone();
}
template <class T>
std::unique_ptr<T> ownKey(const T& key) {
    return key.cloneKey();
}
template <class T>
ps::DataEventFilter<T> ownFilter(const ps::DataEventFilter<T>& filter) {
    ps::DataEventFilter<T> copy(filter);
    if (copy.instance) copy.instance = ownKey(*copy.instance);
    return copy;
}

// A new instance from a creation operation, adopted by a shared pointer of T.
template <class T>
std::shared_ptr<T> adopt(ps::DataEntityBase* created) {
    std::unique_ptr<ps::DataEntityBase> owner(created);
    if (!owner) return nullptr;
    T* typed = dynamic_cast<T*>(owner.get());
    if (!typed) throw std::runtime_error("the middleware made an instance of another type");
    owner.release();
    return std::shared_ptr<T>(typed);
}

// The data-access client behind a client object: the object its "ref" returns is kept for as
// long as this lives, so the client stays alive through the middleware call that uses it.
class DataAccessRef {
public:
    explicit DataAccessRef(const py::object& client) : held_(client.attr("ref")()) {
        access_ = &static_cast<da::DataAccess&>(py::cast<da::DataAccessSync&>(held_));
    }
    da::DataAccess* operator->() const { return access_; }

private:
    py::object held_;
    da::DataAccess* access_;
};

template <class T>
struct Names {
    static std::string type() { return orv::pux::PuxTypeTraits<T, true>::name; }
    static std::string library() { return orv::pux::PuxTypeTraits<T, true>::libraryName; }
};

inline std::string capitalised(const std::string& field) {
    std::string out = field;
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// A Python callable as a middleware handler. Calling it takes the interpreter lock, on a
// middleware thread too; copies share one holder, which the last copy lets go of with the lock,
// on whatever thread that happens. Its arguments reach Python as objects of their registered
// classes: the object that Python already holds for them, or a new one. A Python error leaves the
// call as pybind11's error object.
template <class... A>
class Callback {
public:
    Callback() = default;
    explicit Callback(py::handle callable) : callable_(std::make_shared<const HeldObject>(callable)) {}

    void operator()(A... args) const {
        pysupport::InterpreterLock lock;
        if (!lock) return;  // Python no longer runs: there is nobody to tell
        py::object objects[] = {toPython(args)...};
        PyObject* raw[sizeof...(A)];
        for (std::size_t i = 0; i < sizeof...(A); ++i) raw[i] = objects[i].release().ptr();
        pysupport::callAndDrop(Py_NewRef(callable_->get()), raw);
    }

    PyObject* callable() const { return callable_->get(); }
    const std::shared_ptr<const HeldObject>& held() const { return callable_; }

private:
    static_assert(sizeof...(A) == 1 || sizeof...(A) == 2, "handlers take one or two arguments");

    template <class C>
    static py::object toPython(C* native) {
        static const py::detail::type_info* info = py::detail::get_type_info(typeid(C), true);
        auto object = py::reinterpret_steal<py::object>(py::detail::type_caster_generic::cast(
            native, py::return_value_policy::reference, py::handle(), info, nullptr, nullptr, nullptr));
        if (!object) throw pysupport::CarriedPythonError(py::error_already_set());
        return object;
    }

    std::shared_ptr<const HeldObject> callable_;
};

template <class T>
using EventFunction = Callback<ps::Subscriber<T>*, const ps::DataEvent<T>*>;
template <class T>
using NotifierFunction = Callback<ps::Subscriber<T>*>;

// A loan as its Python object holds it: shared.
template <class T>
struct HeldLoan {
    std::shared_ptr<ps::LoanedDataEntity<T>> loan;
};

// The handler and the notifier that the middleware is given: each tells the middleware what it
// holds, so that the subscription can show it to Python's garbage collector.
template <class T>
typename ps::Subscriber<T>::Handler handlerOf(EventFunction<T> function) {
    auto held = function.held();
    return orv::pux::HoldingFunction<void(ps::Subscriber<T>&, const ps::DataEvent<T>&)>(
        [function = std::move(function)](ps::Subscriber<T>& subscriber, const ps::DataEvent<T>& event) {
            function(&subscriber, &event);
        },
        std::move(held));
}

template <class T>
typename ps::Subscriber<T>::Notifier notifierOf(NotifierFunction<T> function) {
    auto held = function.held();
    return orv::pux::HoldingFunction<void(ps::Subscriber<T>&)>(
        [function = std::move(function)](ps::Subscriber<T>& subscriber) { function(&subscriber); }, std::move(held));
}

// Copies one instance's content into another of its type through the accessors that the unit
// lists: every field of a structure; of a union, the branch that the source holds (its setter
// selects it in the target too). Which branch a discriminator value stands for is learnt from the
// type itself, the first time it is needed: a branch's setter selects it in a scratch copy.
// Used with the interpreter lock held, which also guards what is learnt.
template <class T, class = void>
struct IsUnion : std::false_type {};
template <class T>
struct IsUnion<T, std::void_t<decltype(std::declval<const T&>().getDiscriminator())>> : std::true_type {};

template <class T>
class FieldCopy {
public:
    template <class Value, class Arg>
    void add(Value (T::*get)(), void (T::*set)(Arg)) {
        Field field;
        field.copy = [get, set](T& to, T& from) { (to.*set)((from.*get)()); };
        if constexpr (IsUnion<T>::value)
            field.select = [set](T& scratch) {
                (scratch.*set)(std::decay_t<Arg>{});
                return static_cast<std::uint64_t>(scratch.getDiscriminator());
            };
        fields_.push_back(std::move(field));
    }

    void operator()(T& to, T& from) const {
        if constexpr (IsUnion<T>::value) {
            auto held = static_cast<std::uint64_t>(from.getDiscriminator());
            for (const Field& branch : fields_) {
                if (!branch.label) {
                    std::unique_ptr<T> scratch = from.clone();
                    branch.label = branch.select(*scratch);
                }
                if (*branch.label == held) return branch.copy(to, from);
            }
        } else {
            for (const Field& field : fields_) field.copy(to, from);
        }
    }

private:
    struct Field {
        std::function<void(T&, T&)> copy;
        std::function<std::uint64_t(T&)> select;  // a union's branch: selects it, gives its label
        mutable std::optional<std::uint64_t> label;
    };
    std::vector<Field> fields_;
};

template <class T>
class DataType {
public:
    DataType(py::module_ scope, const char* name) : scope_(scope), name_(name), class_(scope, name) {}

    // A union's discriminator; registered before its branches.
    DataType& discriminator() {
        class_.def("getDiscriminator", [](const T& self) { return self.getDiscriminator(); }, "Return discriminator");
        return *this;
    }

    // The getter and setter of one field (or union branch).
    template <class Value, class Arg>
    DataType& field(const std::string& name, Value (T::*get)(), void (T::*set)(Arg)) {
        defFast(class_, ("get" + capitalised(name)).c_str(), [get](T& self) -> Value { return (self.*get)(); },
                ("Return " + name).c_str());
        defFast(class_, ("set" + capitalised(name)).c_str(), [set](T& self, Arg value) { (self.*set)(value); },
                ("Set " + name).c_str());
        copy_->add(get, set);
        return *this;
    }

    // The branches that a device's status topic begins with.
    DataType& statusBranches() {
        return field("state", &T::getState, &T::setState)
            .field("substate", &T::getSubstate, &T::setSubstate)
            .field("local", &T::getLocal, &T::setLocal)
            .field("errorMsg", &T::getErrorMsg, &T::setErrorMsg);
    }

    // The fields of a motor's description, which every motor-like device begins with.
    DataType& baseMotorFields() {
        return field("name", &T::getName, &T::setName)
            .field("pos", &T::getPos, &T::setPos)
            .field("enc", &T::getEnc, &T::setEnc)
            .field("speed", &T::getSpeed, &T::setSpeed)
            .field("unit", &T::getUnit, &T::setUnit)
            .field("custom", &T::getCustom, &T::setCustom);
    }

    // An array field: its accessors, then the static function that tells its declared length.
    template <class Value, class Arg>
    DataType& array(const std::string& name, Value (T::*get)(), void (T::*set)(Arg), int length) {
        field(name, get, set);
        class_.def_static(("get" + capitalised(name) + "Shape").c_str(),
                          [length]() { return std::tuple<int>(length); }, "Return dimensions of the array");
        return *this;
    }

    // The rest of the pattern, in registration order.
    void finish() {
        dataClass();
        endpoints();
    }

private:
    using Subscriber = ps::Subscriber<T>;
    using Filter = ps::DataEventFilter<T>;

    void dataClass() {
        class_
            .def("clone", [](const T& self) { return std::shared_ptr<T>(self.clone()); },
                 "Create clone of this instance")
            .def("cloneKey", [](const T& self) { return std::shared_ptr<T>(self.cloneKey()); },
                 "Create clone of this instance, only key fields are copied")
            .def("keyEquals", [](const T& self, const T& other) { return self.keyEquals(other); },
                 "Test equality of key with another instance and return boolean result")
            .def("hasKey", [](const T& self) { return self.hasKey(); }, "Check whether entity has a key")
            .def("_internalReadDa",
                 [](T& self, py::object client, da::SampleInfo& info) {
                     DataAccessRef(client)->read(static_cast<ps::DataEntityBase&>(self), info);
                 },
                 "read instance value trough DataAccess client")
            .def("_internalWriteDa",
                 [](T& self, py::object client) { DataAccessRef(client)->write(static_cast<ps::DataEntityBase&>(self)); },
                 "write instance value trough DataAccess client")
            .def_static("staticGetSubscriber",
                        [](orv::pux::ZebFactory& factory, network::uri& uri, const ps::qos::QoSList& qos,
                           const Properties& properties) {
                            return std::shared_ptr<Subscriber>(factory.getSubscriber<T>(uri, qos, properties));
                        },
                        "Factory method, returning new instance of the Subscriber")
            .def_static("staticGetPublisher",
                        [](orv::pux::ZebFactory& factory, network::uri& uri, const ps::qos::QoSList& qos,
                           const Properties& properties) { return factory.getPublisher<T>(uri, qos, properties); },
                        "Factory method, returning new instance of the Publisher")
            .def_static("staticGetMrvSubscriber",
                        [](orv::pux::ZebFactory& factory, network::uri& uri, const ps::qos::QoSList& qos,
                           const Properties& properties) { return factory.getMrvSubscriber<T>(uri, qos, properties); },
                        "Factory method, returning new instance of the MrvSubscriber")
            .def_static("staticGetDataEventFilter", []() { return std::make_unique<Filter>(); },
                        "Factory method, returning new instance of DataEventFilter")
            .def_static("staticCreateDataEntity",
                        [](orv::pux::Pux& pux) {
                            std::string type = Names<T>::type(), library = Names<T>::library();
                            return adopt<T>(pux.createDataEntity(library, type));
                        },
                        "Create new instance of the DataEntity")
            .def_static("staticCreateDataEntityDa",
                        [](py::object client) {
                            DataAccessRef access(client);
                            std::string type = Names<T>::type(), library = Names<T>::library();
                            return adopt<T>(access->createDataEntity(library, type));
                        },
                        py::return_value_policy::take_ownership,
                        "Create new instance of the DataEntity trough DataAccess client")
            .def_static("staticMakeVector", []() { return std::vector<std::shared_ptr<T>>(); },
                        "Return new empty vector container for DataEntity")
            .def_static("staticSubscribe",
                        [](Subscriber& subscriber, const Filter& filter, EventFunction<T> function) {
                            return subscriber.subscribe(filter, handlerOf<T>(std::move(function)));
                        },
                        "Subscribe to events to be polled")
            .def_static("staticSubscribeAsync",
                        [](Subscriber& subscriber, const Filter& filter, EventFunction<T> function) {
                            return subscriber.subscribeAsync(filter, handlerOf<T>(std::move(function)));
                        },
                        "Subscribe to events asynchronously")
            .def_static("staticSubscribeAsyncNotifier",
                        [](Subscriber& subscriber, const Filter& filter, NotifierFunction<T> function) {
                            return subscriber.subscribeAsyncNotifier(filter, notifierOf<T>(std::move(function)));
                        },
                        "Subscribe to new data events asynchronously");
    }

    void endpoints() {
        using InstancePublisher = ps::InstancePublisher<T>;
        using Publisher = ps::Publisher<T>;
        using DataEvent = ps::DataEvent<T>;
        using Loan = ps::LoanedDataEntity<T>;
        using Mrv = ps::MrvSubscriber<T>;

        py::class_<InstancePublisher, std::unique_ptr<InstancePublisher>> instancePublisher(
            scope_, (name_ + "InstancePublisher").c_str());
        instancePublisher
            .def("createDataEntity",
                 [](InstancePublisher& p) { return static_cast<ps::DataEntityFactory<T>&>(p).createDataEntity(); },
                 ("Create new " + name_ + " instance").c_str())
            .def("close", [](InstancePublisher& p) { withoutLock([&] { p.close(); }); },
                 "Close this instance of the publisher");
        defFast(instancePublisher, "publish",
                [](InstancePublisher& p, const T& data, const Milliseconds& timeout) {
                    auto sample = ownCopy(data);
                    withoutLock([&] { p.publish(*sample, timeout); });
                },
                "Publish data instance or raise TimeoutException on timeout");
        defFast(instancePublisher, "publishWithTimestamp",
                [](InstancePublisher& p, double timestamp, const T& data, const Milliseconds& timeout) {
                    auto sample = ownCopy(data);
                    withoutLock([&] { p.publishWithTimestamp(timestamp, *sample, timeout); });
                },
                "Publish data instance with user supplied timestamp or raise TimeoutException on timeout");
        instancePublisher.def("getPux", [](const InstancePublisher& p) { return withoutLock([&] { return p.getPux(); }); },
                              "Return reference to the corresponding PUX instance");

        // The instance publisher is a virtual base of the publisher: its part is found by the
        // real upcast, which pybind11 uses only for classes registered this way.
        py::class_<Publisher, InstancePublisher, std::unique_ptr<Publisher>>(scope_, (name_ + "Publisher").c_str(),
                                                                             py::multiple_inheritance())
            .def("createInstancePublisher", [](Publisher& p, T& instance) { return p.createInstancePublisher(instance); },
                 ("Create new instance of the Instance Publisher for " + name_).c_str());

        auto eventData = [](const DataEvent& e) { return e.getData(); };
        auto eventState = [](const DataEvent& e) { return e.getInstanceState(); };
        auto eventKind = [](const DataEvent& e) { return e.getInstanceEvent(); };
        auto eventTime = [](const DataEvent& e) { return e.getSourceTimestamp(); };
        py::class_<DataEvent, std::shared_ptr<DataEvent>>(scope_, (name_ + "DataEvent").c_str())
            .def("hasValidData", [](const DataEvent& e) { return e.hasValidData(); },
                 "Return indication whether event instance holds valid data")
            .def("getInstanceState", eventState, "Return instance state")
            .def("getInstanceEvent", eventKind, "Return instance event")
            .def("getData", eventData, "Return data instance")
            .def("getSourceTimestamp", eventTime, "Return sample timestamp")
            .def_property_readonly("data", eventData, "Data property")
            .def_property_readonly("event", eventKind, "Event property")
            .def_property_readonly("state", eventState, "State property")
            .def_property_readonly("sourceTimestamp", eventTime, "SourceTimestamp property");

        // A set operation changes the filter and returns a separate copy of it.
        auto setInstance = [](Filter& f, std::shared_ptr<T> instance) {
            f.instance = std::move(instance);
            return std::make_unique<Filter>(f);
        };
        auto setState = [](Filter& f, ps::InstanceState state) {
            f.state = state;
            return std::make_unique<Filter>(f);
        };
        auto setEvents = [](Filter& f, const std::set<ps::InstanceEvent>& events) {
            f.events = events;
            return std::make_unique<Filter>(f);
        };
        auto getInstance = [](Filter& f) { return f.instance; };
        auto getState = [](Filter& f) { return f.state; };
        auto getEvents = [](Filter& f) { return f.events; };
        py::class_<Filter, std::unique_ptr<Filter>>(scope_, (name_ + "DataEventFilter").c_str())
            .def("setInstance", setInstance, "Set filter instance")
            .def("setInstanceState", setState, "Set filter instance state")
            .def("setInstanceEvents", setEvents, "Set filter instance events")
            .def("getInstance", getInstance, "Return filter instance")
            .def("getInstanceState", getState, "Return filter instance state")
            .def("getInstanceEvents", getEvents, "Return Filter instance events")
            .def_property("instance", getInstance, setInstance, "Topic instance property")
            .def_property("state", getState, setState, "Instance state property")
            .def_property("events", getEvents, setEvents, "Instance events property");

        // The view of a loan shares the ownership of the loan that its Python object holds, not
        // of the instance: it is never a copy, and it cannot outlive the loan object.
        py::class_<Loan, std::shared_ptr<Loan>>(scope_, (name_ + "LoanedDataEntity").c_str())
            .def("getData",
                 [](const HeldLoan<T>& held) -> std::shared_ptr<T> {
                     T* data = held.loan->getData();
                     return data ? std::shared_ptr<T>(held.loan, data) : nullptr;
                 },
                 "Return loaned data entity")
            .def("close", [](Loan& loan) { loan.close(); }, "Close and shutdown this instance");

        py::class_<Subscriber, std::shared_ptr<Subscriber>> subscriber(scope_, (name_ + "Subscriber").c_str());
        subscriber.def("close", [](Subscriber& s) { s.close(); })
            .def("createDataEntity",
                 [](Subscriber& s) { return static_cast<ps::DataEntityFactory<T>&>(s).createDataEntity(); },
                 "Create new data entity");
        defFast(subscriber, "read",
                [](Subscriber& s, unsigned long count) { return withoutLock([&] { return s.read(count); }); },
                "read up to given number of samples, 0 = read all");
        defFast(subscriber, "readInstance",
                [](Subscriber& s, const T& key) {
                    auto own = ownKey(key);
                    return withoutLock([&] { return s.readInstance(*own); });
                },
                "read instance");
        subscriber
            .def("readInstanceValue",
                 [copy = std::shared_ptr<const FieldCopy<T>>(copy_)](Subscriber& s, const T& key, T& output) {
                     // Read into a private instance, then into the caller's with the lock back.
                     auto own = ownKey(key);
                     std::unique_ptr<T> value = output.clone();
                     bool found = withoutLock([&] { return s.readInstanceValue(*own, *value); });
                     if (found) (*copy)(output, *value);
                     return found;
                 },
                 "read instance value")
            .def("loanedRead", [](Subscriber& s) { return withoutLock([&] { return s.loanedRead(); }); },
                 "loaned read")
            .def("loanedReadInstance",
                 [](Subscriber& s, T& key) {
                     auto own = ownKey(key);
                     return withoutLock([&] { return s.loanedReadInstance(*own); });
                 },
                 "loaned read instance")
            .def("readDataEvents",
                 [](Subscriber& s, const Filter& filter, unsigned long count, const Milliseconds& timeout) {
                     Filter own = ownFilter(filter);
                     std::vector<std::shared_ptr<DataEvent>> events;
                     withoutLock([&] { s.readDataEvents(own, events, count, timeout); });
                     return events;
                 },
                 "read data events");
        defFast(subscriber, "poll",
                [](Subscriber& s, unsigned long count, const Milliseconds& timeout) {
                    return withoutLock([&] { return s.poll(count, timeout); });
                },
                "synchronous poll for events");

        py::class_<Mrv, std::unique_ptr<Mrv>>(scope_, (name_ + "MrvSubscriber").c_str())
            .def("close", [](Mrv& s) { s.close(); }, "close MRV subscriber and release all resources")
            .def("readMostRecent",
                 [](Mrv& s, const Milliseconds& timeout) { return withoutLock([&] { return s.readMostRecent(timeout); }); },
                 "read most recent values");
    }

    py::module_ scope_;
    std::string name_;
    py::class_<T, std::shared_ptr<T>> class_;
    std::shared_ptr<FieldCopy<T>> copy_ = std::make_shared<FieldCopy<T>>();
};

}  // namespace dovra_binding

namespace pybind11 {
namespace detail {

// Accepts what pybind11 accepts for a function argument, except None: a handler that could
// never run is refused like any argument of the wrong kind. Its signature text is pybind11's.
template <class... A>
struct type_caster<dovra_binding::Callback<A...>> {
    PYBIND11_TYPE_CASTER(dovra_binding::Callback<A...>, make_caster<std::function<void(A...)>>::name);

    bool load(handle src, bool) {
        if (src.is_none() || !PyCallable_Check(src.ptr())) return false;
        value = dovra_binding::Callback<A...>(src);
        return true;
    }
    static handle cast(const dovra_binding::Callback<A...>& src, return_value_policy, handle) {
        return handle(src.callable()).inc_ref();
    }
};

// The loan's shared holder, as pybind11 takes it for a parameter of that holder's type, but
// never None: the loan a method is called on is refused like any argument of the wrong kind.
template <class T>
struct type_caster<dovra_binding::HeldLoan<T>> {
    using Loan = orv::pux::ps::LoanedDataEntity<T>;
    PYBIND11_TYPE_CASTER(dovra_binding::HeldLoan<T>, make_caster<Loan>::name);

    bool load(handle src, bool convert) {
        if (src.is_none()) return false;
        copyable_holder_caster<Loan, std::shared_ptr<Loan>> holder;
        if (!holder.load(src, convert)) return false;
        value.loan = static_cast<std::shared_ptr<Loan>&>(holder);
        return true;
    }
};

}  // namespace detail
}  // namespace pybind11
