// Data access: a client reads and writes single instances in a store kept per URI.
#pragma once
#include <string>

#include "orv/pux/rr/ClientRrEntity.hpp"

namespace orv {
namespace pux {

namespace ps {
class DataEntityBase;
}

namespace rr {
namespace da {

class SampleInfo {
public:
    bool valid = false;            // the store held the instance asked for
    double sourceTimestamp = 0.0;  // when it was written, seconds since the epoch
};

class DataAccess {
public:
    virtual ~DataAccess() = default;
    // A new default instance of the named type, owned by the caller; nullptr for an unknown type.
    virtual ps::DataEntityBase* createDataEntity(const std::string& libraryName, const std::string& typeName) = 0;
    // Fills `entity` with the stored instance of the same key, and `info`. True when found.
    virtual bool read(ps::DataEntityBase& entity, SampleInfo& info) = 0;
    // Stores a copy of `entity` under its key. True when it replaced an earlier one.
    virtual bool write(ps::DataEntityBase& entity) = 0;
};

class DataAccessSync : public virtual ClientRrEntity, public virtual DataAccess {};

}  // namespace da
}  // namespace rr
}  // namespace pux
}  // namespace orv
