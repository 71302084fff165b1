// The middleware's side of one data type, instantiated by the type library for each type:
// Impl is the library's concrete class of the abstract data type T.
#pragma once
#include "orv/pux/TypeSupport.hpp"

namespace orv {
namespace pux {

template <class T, class Impl>
class TypedSupport : public TypeSupport {
public:
    TypedSupport(const char* libraryName, const char* typeName) : library_(libraryName), type_(typeName) {
        registerTypeSupport(*this);
    }
    const char* libraryName() const override { return library_; }
    const char* typeName() const override { return type_; }
    ps::DataEntityBase* createDataEntity() const override { return new Impl(); }

private:
    const char* library_;
    const char* type_;
};

}  // namespace pux
}  // namespace orv
