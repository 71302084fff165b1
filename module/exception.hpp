// The interface exception ExceptionErr in Python, and its translation in both directions.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include <pybind11/pybind11.h>

#include "dovra/ExceptionErr.hpp"
#include "orv/pux/bindings/PuxPythonExceptionObject.hpp"

namespace dovra_binding {

// Creates ModDovra.Dovra.ExceptionErr once per process on the base class `base`.
void createExceptionErr(pybind11::module_ scope, pybind11::handle base);
// The translator of dovra::ExceptionErr; other exceptions pass on to the next translator.
void translateExceptionErr(std::exception_ptr error);

}  // namespace dovra_binding

namespace dovra {

// Backs one Python exception class (or, for a carrier, none) and throws dovra::ExceptionErr
// on behalf of a Python exception.
// Hidden, like the pybind11 object it derives from: it never leaves this module.
class __attribute__((visibility("hidden"))) ExceptionErrExc : public orv::pux::bindings::PuxPythonExceptionObject, public pybind11::object {
public:
    // Creates the exception class `name` in `scope` on `base` and backs it.
    ExceptionErrExc(pybind11::module_ scope, const char* name, pybind11::handle base);
    ~ExceptionErrExc() override = default;

    // Attaches the class functions, made for this holder, to its class.
    void AttachMethods();
    void throw_cpp_exception() override;
    // A carrier holder built from the items of `args` (description, code).
    static orv::pux::bindings::PuxPythonExceptionObjectPtr cpp_exception_factory(pybind11::object args);

    // The description and code this holder reports. The holder behind the module's class keeps
    // them per thread: each thread reads the values of its own most recent translation.
    std::string& desc();
    int32_t& code();

    bool owned = false;
    std::string qualifiedName;

private:
    friend void dovra_binding::createExceptionErr(pybind11::module_ scope, pybind11::handle base);
    ExceptionErrExc() = default;  // a carrier or a snapshot
    bool perThread_ = false;
    std::string desc_;
    int32_t code_ = 0;
};

}  // namespace dovra
