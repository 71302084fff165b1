// The base of every request/reply service interface: what a server holds for each service.
#pragma once

namespace orv {
namespace pux {
namespace rr {

class RrEntity {
public:
    virtual ~RrEntity() = default;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
