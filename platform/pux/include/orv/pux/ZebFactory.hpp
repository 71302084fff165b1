// The factory of middleware instances, and the creation templates of typed endpoints.
#pragma once
#include <memory>
#include <stdexcept>
#include <string>

#include "network/uri.hpp"
#include "orv/pux/Properties.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/rr/qos.hpp"

namespace orv {
namespace pux {

class ZebFactory {
public:
    // The middleware instance that serves the URI's scheme, or an empty handle when no instance
    // serves it. The stand-in serves the scheme "loop" with one instance per process.
    std::shared_ptr<Pux> getPux(const network::uri& uri);

    // The instance for the URI, never empty: an unknown scheme is an error the caller can read.
    std::shared_ptr<Pux> requirePux(const network::uri& uri) {
        auto pux = getPux(uri);
        if (!pux)
            throw std::runtime_error("no middleware instance serves the URI '" + uri.string() +
                                     "' (unknown scheme '" + uri.scheme() + "')");
        return pux;
    }

    // A new request/reply client of interface T for the URI, or none. The body comes with the
    // bindings of each interface.
    template <class T>
    std::unique_ptr<T> getClient(const network::uri& uri, const rr::qos::QoSList& qos, const Properties& properties);

    // The caller's properties over the instance's defaults: the caller's value wins.
    static Properties mergeProperties(Pux& pux, const Properties& callerProperties) {
        Properties merged = pux.getDefaultProperties();
        for (const auto& entry : callerProperties) merged[entry.first] = entry.second;
        return merged;
    }
};

}  // namespace pux
}  // namespace orv
