// The common base of request/reply clients.
#pragma once

namespace orv {
namespace pux {
namespace rr {

class ClientRrEntity {
public:
    virtual ~ClientRrEntity() = default;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
