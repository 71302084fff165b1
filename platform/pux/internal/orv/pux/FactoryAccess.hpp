// What the factory keeps for the stand-in's own targets.
#pragma once
#include <memory>

#include "network/uri.hpp"
#include "orv/pux/Pux.hpp"
#include "orv/pux/ZebFactory.hpp"

namespace orv {
namespace pux {

struct FactoryAccess {
    // The instance that serves the URI, never empty: an unknown scheme is an error the caller can read.
    static std::shared_ptr<Pux> requirePux(ZebFactory& factory, const network::uri& uri) {
        return factory.requirePux(uri);
    }
};

}  // namespace pux
}  // namespace orv
