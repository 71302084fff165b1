// Data entities: the base of every interface data type.
#pragma once
#include <memory>
#include <string>

namespace orv {
namespace pux {

class TypeSupport;

namespace ps {

// What the middleware needs of any sample, whatever its type: copying, assigning, and the
// identity of its key. Interface data types reach it as a virtual base.
class DataEntityBase {
public:
    virtual ~DataEntityBase() = default;
    virtual std::unique_ptr<DataEntityBase> cloneEntity() const = 0;
    // Copies every field of `other`, an entity of the same type.
    virtual void assignEntity(const DataEntityBase& other) = 0;
    // The key fields as one text; equal keys give equal texts. Empty for a keyless type.
    virtual std::string keyImage() const = 0;
    virtual const TypeSupport& typeSupport() const = 0;
};

template <class T>
class DataEntity : public virtual DataEntityBase {
public:
    virtual std::unique_ptr<T> clone() const = 0;
    virtual bool keyEquals(const T& other) const = 0;
    virtual std::unique_ptr<T> cloneKey() const = 0;
    virtual bool hasKey() const = 0;
};

}  // namespace ps
}  // namespace pux
}  // namespace orv
