// The middleware's side of one data type, instantiated by the type library for each type:
// Impl is the library's concrete class of the abstract data type T.
#pragma once
#include "orv/pux/TypeSupport.hpp"
#include "orv/pux/ps/detail/Typed.hpp"

namespace orv {
namespace pux {

// Adapts Impl, a library's concrete class of the abstract data type T, to the TypeSupport
// interface, so the middleware can make its entities and endpoints knowing only the library and
// type names. Constructing an instance registers it, which makes the type findable. Each endpoint
// comes from the topic the middleware instance keeps for the URI's text and the type name. A
// publisher uses that topic directly, while each subscriber kind gets a new reader of its own,
// attached to the topic.
template <class T, class Impl>
class TypedSupport : public TypeSupport {
public:
    // Registers itself by reference, so the object must outlive every lookup. Both names are kept
    // as pointers, not copied, so they must stay valid as long.
    TypedSupport(const char* libraryName, const char* typeName) : library_(libraryName), type_(typeName) {
        registerTypeSupport(*this);
    }
    const char* libraryName() const override { return library_; }
    const char* typeName() const override { return type_; }
    // The caller owns the returned Impl.
    ps::DataEntityBase* createDataEntity() const override { return new Impl(); }

    std::unique_ptr<ps::Endpoint> createPublisher(Pux& pux, const network::uri& uri, const ps::qos::QoSList&,
                                                  const Properties& properties) const override {
        // shared_from_this requires that pux is already owned by a std::shared_ptr.
        return std::make_unique<ps::detail::PublisherImpl<T>>(pux.shared_from_this(), topic(pux, uri), *this,
                                                              latencyOf(properties));
    }
    std::unique_ptr<ps::Endpoint> createSubscriber(Pux& pux, const network::uri& uri, const ps::qos::QoSList& qos,
                                                   const Properties& properties) const override {
        return std::make_unique<ps::detail::SubscriberImpl<T>>(reader(pux, uri, qos, properties), *this);
    }
    std::unique_ptr<ps::Endpoint> createMrvSubscriber(Pux& pux, const network::uri& uri,
                                                      const ps::qos::QoSList& qos,
                                                      const Properties& properties) const override {
        return std::make_unique<ps::detail::MrvSubscriberImpl<T>>(reader(pux, uri, qos, properties));
    }

private:
    std::shared_ptr<ps::detail::Topic> topic(Pux& pux, const network::uri& uri) const {
        return ps::detail::topicFor(pux, uri.string(), type_);
    }
    std::shared_ptr<ps::detail::Reader> reader(Pux& pux, const network::uri& uri, const ps::qos::QoSList& qos,
                                               const Properties& properties) const {
        auto t = topic(pux, uri);
        // The history depth is drawn from both the QoS list and the properties; the reader is
        // attached to its topic before the endpoint receives it.
        auto r = std::make_shared<ps::detail::Reader>(t, ps::detail::historyDepth(qos, properties),
                                                       latencyOf(properties));
        ps::detail::attach(*t, r);
        return r;
    }

    const char* library_;
    const char* type_;
};

}  // namespace pux
}  // namespace orv
