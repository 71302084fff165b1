// An object that throws a native exception on behalf of a Python exception, and its owner.
#pragma once
#include <memory>

namespace orv {
namespace pux {
namespace bindings {

class PuxPythonExceptionObject {
public:
    virtual void throw_cpp_exception() = 0;
    virtual ~PuxPythonExceptionObject() = default;
};

// Move-only owner of one PuxPythonExceptionObject.
class PuxPythonExceptionObjectPtr {
public:
    PuxPythonExceptionObjectPtr() = default;
    explicit PuxPythonExceptionObjectPtr(PuxPythonExceptionObject* object) : object_(object) {}
    PuxPythonExceptionObjectPtr(PuxPythonExceptionObjectPtr&&) noexcept = default;
    PuxPythonExceptionObjectPtr& operator=(PuxPythonExceptionObjectPtr&&) noexcept = default;
    PuxPythonExceptionObjectPtr(const PuxPythonExceptionObjectPtr&) = delete;
    PuxPythonExceptionObjectPtr& operator=(const PuxPythonExceptionObjectPtr&) = delete;

    PuxPythonExceptionObject* get() const noexcept { return object_.get(); }
    PuxPythonExceptionObject* operator->() const noexcept { return object_.get(); }
    explicit operator bool() const noexcept { return static_cast<bool>(object_); }
    void reset() noexcept { object_.reset(); }

private:
    std::unique_ptr<PuxPythonExceptionObject> object_;
};

}  // namespace bindings
}  // namespace pux
}  // namespace orv
