#include "module/exception.hpp"

#include <cstdio>

namespace py = pybind11;
using orv::pux::bindings::PuxPythonExceptionObjectPtr;

namespace dovra_binding {

namespace {

using dovra::ExceptionErrExc;

// The holder behind ModDovra.Dovra.ExceptionErr. It lives until the process ends; its reference
// to the class is dropped without a reference-count change when the interpreter has finished.
ExceptionErrExc* processHolder = nullptr;

void forgetProcessHolder() {
    if (!processHolder) return;
    processHolder->release();  // the interpreter is gone: no reference count may change now
    delete processHolder;
    processHolder = nullptr;
}

// Makes a new exception class with the qualified name and base. A refusal is the pending error.
py::object newExceptionClass(const std::string& qualifiedName, py::handle base) {
    PyObject* cls = PyErr_NewException(qualifiedName.c_str(), base.ptr(), nullptr);
    if (!cls) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(cls);
}

}  // namespace

}  // namespace dovra_binding

namespace dovra {

using dovra_binding::newExceptionClass;

ExceptionErrExc::ExceptionErrExc(py::module_ scope, const char* name, py::handle base) {
    qualifiedName = py::str(scope.attr("__name__")).cast<std::string>() + "." + name;
    py::object cls = newExceptionClass(qualifiedName, base);
    if (py::hasattr(scope, name))
        throw std::runtime_error(std::string("Error during initialization: multiple incompatible definitions with name \"") +
                                 name + "\"");
    static_cast<py::object&>(*this) = std::move(cls);
    AttachMethods();
    scope.attr(name) = static_cast<py::object&>(*this);
}

std::string& ExceptionErrExc::desc() {
    thread_local std::string threadDesc;
    return perThread_ ? threadDesc : desc_;
}

int32_t& ExceptionErrExc::code() {
    thread_local int32_t threadCode = 0;
    return perThread_ ? threadCode : code_;
}

void ExceptionErrExc::AttachMethods() {
    // Plain function objects in the class dictionary, not methods: they take no self and work
    // on this holder, called on the class or on an instance alike. A holder is never freed while
    // its class can reach it (snapshot holders stay for the life of the process).
    ExceptionErrExc* self = this;
    attr("_cpp_exception_factory") =
            py::cpp_function(&ExceptionErrExc::cpp_exception_factory, py::name("_cpp_exception_factory"),
                             py::doc("Return container pointer for the native exception to be thrown"));
    attr("getDesc") = py::cpp_function([self]() { return self->desc(); }, py::name("getDesc"),
                                        py::doc("Return value of desc"));
    attr("getCode") = py::cpp_function([self]() { return self->code(); }, py::name("getCode"),
                                        py::doc("Return value of code"));
    attr("_new_instance") = py::cpp_function(
                                 [self]() -> ExceptionErrExc& {
                                     auto* snapshot = new ExceptionErrExc();
                                     snapshot->qualifiedName = self->qualifiedName;
                                     static_cast<py::object&>(*snapshot) = newExceptionClass(self->qualifiedName, *self);
                                     snapshot->owned = true;
                                     snapshot->AttachMethods();
                                     snapshot->desc_ = self->desc();
                                     snapshot->code_ = self->code();
                                     return *snapshot;
                                 },
                                 py::name("_new_instance"),
                                 py::doc("Create new instance and transfer member fields to it"));
    attr("__del__") = py::cpp_function([]() {}, py::name("__del__"));
}

void ExceptionErrExc::throw_cpp_exception() { throw ExceptionErr(desc(), code()); }

PuxPythonExceptionObjectPtr ExceptionErrExc::cpp_exception_factory(py::object args) {
    auto* carrier = new ExceptionErrExc();
    PuxPythonExceptionObjectPtr owner(carrier);
    try {
        // Read only, never changed: the caller's sequence is copied (a tuple is taken as it is),
        // so a conversion that runs Python code cannot change what is read next either.
        py::tuple items(args);
        if (items.size() > 0) carrier->desc_ = items[0].cast<std::string>();
        if (items.size() > 1) carrier->code_ = items[1].cast<int32_t>();
    } catch (const py::cast_error& e) {
        std::fprintf(stderr, "cpp_exception_factory for ExceptionErrExc cast fail: %s\n", e.what());
        std::fflush(stderr);
    } catch (py::error_already_set& e) {
        std::fprintf(stderr, "cpp_exception_factory for ExceptionErrExc general fail: %s\n", e.what());
        std::fflush(stderr);
    }
    return owner;
}

}  // namespace dovra

namespace dovra_binding {

void createExceptionErr(py::module_ scope, py::handle base) {
    static ExceptionErrExc* holder = [&] {
        auto* h = new ExceptionErrExc(scope, "ExceptionErr", base);
        h->perThread_ = true;
        processHolder = h;
        Py_AtExit(forgetProcessHolder);
        return h;
    }();
    (void)holder;
}

void translateExceptionErr(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const dovra::ExceptionErr& e) {
        processHolder->desc() = e.getDesc();
        processHolder->code() = e.getCode();
        PyErr_SetString(processHolder->ptr(), e.what());
    }
}

}  // namespace dovra_binding
