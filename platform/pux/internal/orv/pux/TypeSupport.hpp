// What a type library tells the middleware about each of its types. The library registers one
// TypeSupport per type when it is loaded; the middleware finds it by (library name, type name).
#pragma once
#include <memory>
#include <string>

#include "network/uri.hpp"
#include "orv/pux/Properties.hpp"
#include "orv/pux/ps/qos.hpp"

namespace orv {
namespace pux {

class Pux;

namespace ps {
class DataEntityBase;
class Endpoint;
}  // namespace ps

class TypeSupport {
public:
    virtual ~TypeSupport() = default;
    virtual const char* libraryName() const = 0;
    virtual const char* typeName() const = 0;
    // A new default instance, owned by the caller.
    virtual ps::DataEntityBase* createDataEntity() const = 0;

    // Typed endpoints of this type on a middleware instance (the properties are merged already).
    virtual std::unique_ptr<ps::Endpoint> createPublisher(Pux& pux, const network::uri& uri,
                                                          const ps::qos::QoSList& qos,
                                                          const Properties& properties) const = 0;
    virtual std::unique_ptr<ps::Endpoint> createSubscriber(Pux& pux, const network::uri& uri,
                                                           const ps::qos::QoSList& qos,
                                                           const Properties& properties) const = 0;
    virtual std::unique_ptr<ps::Endpoint> createMrvSubscriber(Pux& pux, const network::uri& uri,
                                                              const ps::qos::QoSList& qos,
                                                              const Properties& properties) const = 0;
};

void registerTypeSupport(const TypeSupport& support);
// nullptr when no library registered that type.
const TypeSupport* findTypeSupport(const std::string& libraryName, const std::string& typeName);

}  // namespace pux
}  // namespace orv
