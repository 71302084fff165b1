// The factory of middleware instances, and the creation templates of typed endpoints.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "network/uri.hpp"
#include "orv/pux/Properties.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/PuxException.hpp"
#include "orv/pux/PuxTypeTraits.hpp"
#include "orv/pux/ps/Endpoints.hpp"
#include "orv/pux/ps/qos.hpp"
#include "orv/pux/rr/qos.hpp"

namespace orv {
namespace pux {

class ZebFactory {
public:
    // The middleware instance that serves the URI's scheme, or an empty handle when no instance
    // serves it. The stand-in serves the scheme "loop" with one instance per process.
    std::shared_ptr<Pux> getPux(const network::uri& uri);

    // A new request/reply client of interface T for the URI, or none. The body comes with the
    // bindings of each interface.
    template <class T>
    std::unique_ptr<T> getClient(const network::uri& uri, const rr::qos::QoSList& qos, const Properties& properties);

    template <class T>
    std::unique_ptr<ps::Subscriber<T>> getSubscriber(const network::uri& uri, const ps::qos::QoSList& qos,
                                                     const Properties& properties) {
        return create<ps::Subscriber<T>, T>(&Pux::createSubscriber, uri, qos, properties);
    }
    template <class T>
    std::unique_ptr<ps::Publisher<T>> getPublisher(const network::uri& uri, const ps::qos::QoSList& qos,
                                                   const Properties& properties) {
        return create<ps::Publisher<T>, T>(&Pux::createPublisher, uri, qos, properties);
    }
    template <class T>
    std::unique_ptr<ps::MrvSubscriber<T>> getMrvSubscriber(const network::uri& uri, const ps::qos::QoSList& qos,
                                                           const Properties& properties) {
        return create<ps::MrvSubscriber<T>, T>(&Pux::createMrvSubscriber, uri, qos, properties);
    }

private:
    // The stand-in's own targets (its Python module) reach what is private here through it.
    friend struct FactoryAccess;

    // The instance for the URI, never empty: an unknown scheme is an error the caller can read.
    std::shared_ptr<Pux> requirePux(const network::uri& uri) {
        auto pux = getPux(uri);
        if (!pux)
            throw std::runtime_error("no middleware instance serves the URI '" + uri.string() +
                                     "' (unknown scheme '" + uri.scheme() + "')");
        return pux;
    }

    // The caller's properties over the instance's defaults: the caller's value wins.
    static Properties mergeProperties(Pux& pux, const Properties& callerProperties) {
        Properties merged = pux.getDefaultProperties();
        for (const auto& entry : callerProperties) merged[entry.first] = entry.second;
        return merged;
    }

    using Creation = std::unique_ptr<ps::Endpoint> (Pux::*)(const std::string&, const std::string&,
                                                            const network::uri&, const ps::qos::QoSList&,
                                                            const Properties&);

    template <class E, class T>
    std::unique_ptr<E> create(Creation creation, const network::uri& uri, const ps::qos::QoSList& qos,
                              const Properties& properties) {
        std::shared_ptr<Pux> pux = requirePux(uri);
        Properties merged = mergeProperties(*pux, properties);
        std::string typeName(PuxTypeTraits<T, true>::name);
        std::string libraryName(PuxTypeTraits<T, true>::libraryName);
        std::unique_ptr<ps::Endpoint> endpoint = ((*pux).*creation)(libraryName, typeName, uri, qos, merged);
        if (!endpoint) return nullptr;
        auto* typed = dynamic_cast<E*>(endpoint.get());
        if (!typed) throw PuxError("the middleware made an endpoint of another type than " + typeName);
        endpoint.release();
        return std::unique_ptr<E>(typed);
    }
};

}  // namespace pux
}  // namespace orv
