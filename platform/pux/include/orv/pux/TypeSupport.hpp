// What a type library tells the middleware about each of its types. The library registers one
// TypeSupport per type when it is loaded; the middleware finds it by (library name, type name).
#pragma once
#include <string>
#include <vector>

namespace orv {
namespace pux {

namespace ps {
class DataEntityBase;
}

class TypeSupport {
public:
    virtual ~TypeSupport() = default;
    virtual const char* libraryName() const = 0;
    virtual const char* typeName() const = 0;
    // A new default instance, owned by the caller.
    virtual ps::DataEntityBase* createDataEntity() const = 0;
};

void registerTypeSupport(const TypeSupport& support);
// nullptr when no library registered that type.
const TypeSupport* findTypeSupport(const std::string& libraryName, const std::string& typeName);

}  // namespace pux
}  // namespace orv
