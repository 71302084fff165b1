#!/usr/bin/env python3
"""Writes the dovra type library's C++ sources from the interface description (idl/*.json).

Usage: gen.py IDL_DIR OUT_DIR

The description lists the enumerations, the interface exception and the data types (unions
and structures, with their fields, discriminator and key fields). A union branch may name its
discriminator value ("label"); without one it takes the value at its position. Out come the headers that
users of the library include (enums, exception, abstract data types, type traits) and the
library's source (concrete data types and their registration with the middleware).
"""
import json
import os
import sys

SCALARS = {
    # kind: (C++ type, default value)
    "int32": ("int32_t", "0"),
    "uint32": ("uint32_t", "0"),
    "int64": ("int64_t", "0"),
    "bool": ("bool", "false"),
    "double": ("double", "0.0"),
    "string": ("std::string", ""),
}


def load(idl_dir):
    merged = {"library": None, "enums": [], "exceptions": [], "types": []}
    for name in sorted(os.listdir(idl_dir)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(idl_dir, name)) as f:
            part = json.load(f)
        for key, value in part.items():
            if isinstance(value, list):
                merged.setdefault(key, []).extend(value)
            else:
                merged[key] = value
    return merged


class Field:
    def __init__(self, entry):
        self.name = entry["name"]
        self.kind = entry["kind"]
        # Accessors keep the field's spelling after the first letter: getErrorMsg, getAngle_on_sky.
        self.cap = self.name[0].upper() + self.name[1:]
        self.label = entry.get("label")  # a union branch's discriminator value, if not its position
        parts = self.kind.split(":")
        self.base = parts[0]  # scalar kind, "enum", "type" or "array"
        self.ref = parts[1] if len(parts) > 1 else None
        self.length = int(parts[2]) if len(parts) > 2 else None

    @property
    def cpp(self):
        if self.base in SCALARS:
            return SCALARS[self.base][0]
        if self.base == "enum":
            return self.ref
        if self.base == "type":
            return "std::shared_ptr<%s>" % self.ref
        return "std::vector<std::shared_ptr<%s>>" % self.ref

    @property
    def param(self):
        if self.base in ("string", "type", "array"):
            return "const %s&" % self.cpp
        return self.cpp

    def default(self):
        if self.base in SCALARS:
            return SCALARS[self.base][1]
        if self.base == "enum":
            return "static_cast<%s>(0)" % self.ref
        if self.base == "type":
            return "newDefault<%s>()" % self.ref
        return "newDefaults<%s>(%d)" % (self.ref, self.length)

    def copy_expr(self, src):
        """A deep copy of the member `src` (samples never share nested data)."""
        if self.base in ("type", "array"):
            return "deepCopy(%s)" % src
        return src


def check(idl):
    """Stops on a kind that names nothing. A type may be used before the lists define it."""
    enums = {e["name"] for e in idl["enums"]}
    types = {t["name"] for t in idl["types"]}
    for t in idl["types"]:
        if t.get("union") and t["union"] not in enums:
            raise SystemExit("%s: unknown discriminator %s" % (t["name"], t["union"]))
        for f in map(Field, t["fields"]):
            known = {"enum": f.ref in enums, "type": f.ref in types,
                     "array": f.ref in types and f.length is not None}.get(f.base, f.base in SCALARS)
            if not known:
                raise SystemExit("%s.%s: unknown kind %s" % (t["name"], f.name, f.kind))


def branch_labels(t, fields, enums):
    """The discriminator value of each branch: its own label, else the value at its position."""
    values = enums[t["union"]]
    labels = [f.label or (values[i] if i < len(values) else None) for i, f in enumerate(fields)]
    if not set(labels) <= set(values) or len(set(labels)) != len(labels):
        raise SystemExit("%s: branches %s do not match %s %s" % (t["name"], labels, t["union"], values))
    return ["%s::%s" % (t["union"], label) for label in labels]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    old = None
    if os.path.exists(path):
        with open(path) as f:
            old = f.read()
    if old != text:
        with open(path, "w") as f:
            f.write(text)
    else:
        os.utime(path)  # the build compares times: mark the output as made now


def gen_enums(idl):
    out = ["// Generated from the interface description; do not edit.", "#pragma once",
           "#include <cstdint>", "", "namespace dovra {", ""]
    for e in idl["enums"]:
        out.append("enum %s : uint32_t {" % e["name"])
        out += ["    %s = %d," % (v, i) for i, v in enumerate(e["values"])]
        out += ["};", ""]
    out.append("}  // namespace dovra")
    return "\n".join(out) + "\n"


def gen_exception(idl):
    (exc,) = idl["exceptions"]
    assert [f["name"] for f in exc["fields"]] == ["desc", "code"]
    name = exc["name"]
    return """// Generated from the interface description; do not edit.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "orv/pux/PuxException.hpp"

namespace dovra {

// The interface's declared error. Copies share one attribute record, so the description and
// the code survive every copy made while the exception is thrown and caught.
class %(n)s : public orv::pux::PuxException {
public:
    struct Attributes {
        std::string desc;
        int32_t code = 0;
    };

    %(n)s() : attributes_(std::make_shared<Attributes>()) {}
    %(n)s(std::string desc, int32_t code) : %(n)s() {
        attributes_->desc = std::move(desc);
        attributes_->code = code;
    }
    ~%(n)s() override = default;

    const char* what() const noexcept override { return "::dovra::%(n)s"; }
    virtual std::string getDesc() const { return attributes_->desc; }
    virtual int32_t getCode() const { return attributes_->code; }

private:
    std::shared_ptr<Attributes> attributes_;
};

}  // namespace dovra
""" % {"n": name}


def gen_types_header(idl):
    out = ["// Generated from the interface description; do not edit.",
           "// The abstract data types of the interface; instances come from the middleware.",
           "#pragma once", "#include <cstdint>", "#include <memory>", "#include <string>",
           "#include <vector>", "", '#include "dovra/enums.hpp"',
           '#include "orv/pux/ps/DataEntity.hpp"', "", "namespace dovra {", ""]
    out += ["class %s;" % t["name"] for t in idl["types"]]
    out.append("")
    for t in idl["types"]:
        out.append("class %s : public orv::pux::ps::DataEntity<%s> {" % (t["name"], t["name"]))
        out.append("public:")
        if t.get("union"):
            out.append("    virtual %s getDiscriminator() const = 0;" % t["union"])
        for entry in t["fields"]:
            f = Field(entry)
            out.append("    virtual %s get%s() = 0;" % (f.cpp, f.cap))
            out.append("    virtual void set%s(%s value) = 0;" % (f.cap, f.param))
        out += ["};", ""]
    out.append("}  // namespace dovra")
    return "\n".join(out) + "\n"


def gen_traits(idl):
    out = ["// Generated from the interface description; do not edit.", "#pragma once", "",
           '#include "dovra/types.hpp"', '#include "orv/pux/PuxTypeTraits.hpp"', "",
           "namespace orv {", "namespace pux {", ""]
    for t in idl["types"]:
        out += ["template <>", "struct PuxTypeTraits<dovra::%s, true> {" % t["name"],
                "    static const char* const libraryName;",
                "    static const char* const name;", "};", ""]
    out += ["}  // namespace pux", "}  // namespace orv"]
    return "\n".join(out) + "\n"


def key_image_part(f):
    if f.base == "string":
        return "image += std::to_string(%s_.size()) + ':' + %s_;" % (f.name, f.name)
    if f.base == "bool":
        return "image += %s_ ? 'T' : 'F';" % f.name
    if f.base == "double":
        return "image += hexImage(%s_);" % f.name
    if f.base in ("int32", "uint32", "int64", "enum"):
        return "image += std::to_string(%s_) + ';';" % f.name
    raise SystemExit("key field %s: kind %s cannot be a key" % (f.name, f.kind))


def gen_impl(t, lib, enums):
    name = t["name"]
    union = t.get("union")
    fields = [Field(s) for s in t["fields"]]
    labels = branch_labels(t, fields, enums) if union else []
    keys = [f for f in fields if f.name in t.get("key", [])]
    assert len(keys) == len(t.get("key", [])), "unknown key field in " + name
    impl = name + "Impl"
    o = []
    o.append("class %s final : public %s {" % (impl, name))
    o.append("public:")
    o.append("    std::unique_ptr<%s> clone() const override { return std::make_unique<%s>(*this, Full{}); }" % (name, impl))
    o.append("    bool keyEquals(const %s& other) const override {" % name)
    if keys:
        o.append("        auto* that = dynamic_cast<const %s*>(&other);" % impl)
        o.append("        return that && " + " && ".join("%s_ == that->%s_" % (k.name, k.name) for k in keys) + ";")
    else:
        o.append("        return dynamic_cast<const %s*>(&other) != nullptr;" % impl)
    o.append("    }")
    o.append("    std::unique_ptr<%s> cloneKey() const override {" % name)
    o.append("        auto copy = std::make_unique<%s>();" % impl)
    for k in keys:
        o.append("        copy->%s_ = %s_;" % (k.name, k.name))
    o.append("        return copy;")
    o.append("    }")
    o.append("    bool hasKey() const override { return %s; }" % ("true" if keys else "false"))
    if union:
        o.append("    %s getDiscriminator() const override { return discriminator_; }" % union)
    for i, f in enumerate(fields):
        o.append("    %s get%s() override {" % (f.cpp, f.cap))
        if union:
            o.append('        requireBranch(%s, "%s");' % (labels[i], f.name))
        o.append("        return %s_;" % f.name)
        o.append("    }")
        o.append("    void set%s(%s value) override {" % (f.cap, f.param))
        if union:
            o.append("        discriminator_ = %s;" % labels[i])
        o.append("        %s_ = value;" % f.name)
        o.append("    }")
    # middleware face
    o.append("    std::unique_ptr<orv::pux::ps::DataEntityBase> cloneEntity() const override {")
    o.append("        return std::make_unique<%s>(*this, Full{});" % impl)
    o.append("    }")
    o.append("    void assignEntity(const orv::pux::ps::DataEntityBase& other) override {")
    o.append("        *this = %s(dynamic_cast<const %s&>(other), Full{});" % (impl, impl))
    o.append("    }")
    o.append("    std::string keyImage() const override {")
    o.append("        std::string image;")
    for k in keys:
        o.append("        " + key_image_part(k))
    o.append("        return image;")
    o.append("    }")
    o.append("    const orv::pux::TypeSupport& typeSupport() const override;")
    o.append("")
    o.append("    %s() = default;" % impl)
    o.append("    %s(const %s& other, Full)" % (impl, impl))
    inits = []
    if union:
        inits.append("discriminator_(other.discriminator_)")
    inits += ["%s_(%s)" % (f.name, f.copy_expr("other.%s_" % f.name)) for f in fields]
    o.append("        : " + ", ".join(inits) + " {}")
    o.append("")
    o.append("private:")
    if union:
        o.append("    void requireBranch(%s branch, const char* field) const {" % union)
        o.append("        if (discriminator_ != branch)")
        o.append('            throw orv::pux::PuxError(std::string("%s: branch \'") + field + "\' is not the active branch");' % name)
        o.append("    }")
        o.append("    %s discriminator_ = %s;" % (union, labels[0]))
    for i, f in enumerate(fields):
        # A new union holds its first branch; the others cannot be read until a setter selects
        # them, so they start empty instead of holding default instances nobody sees.
        d = f.default() if not union or i == 0 else ""
        o.append("    %s %s_%s;" % (f.cpp, f.name, (" = " + d) if d else "{}"))
    o.append("};")
    o.append("")
    o.append('const orv::pux::TypedSupport<%s, %s> %sSupport("%s", "%s");' % (name, impl, name, lib, name))
    o.append("const orv::pux::TypeSupport& %s::typeSupport() const { return %sSupport; }" % (impl, name))
    o.append("")
    return "\n".join(o)


def gen_types_source(idl):
    lib = idl["library"]
    out = ["// Generated from the interface description; do not edit.",
           "#include <cstdio>", "#include <cstring>", "#include <memory>", "#include <string>",
           "#include <vector>", "", '#include "dovra/traits.hpp"', '#include "dovra/types.hpp"',
           '#include "orv/pux/PuxException.hpp"', '#include "orv/pux/TypedSupport.hpp"', "",
           "namespace dovra {", "namespace {", "",
           "struct Full {};  // tag: the copy constructor that copies nested data deeply", "",
           "template <class T> std::shared_ptr<T> newDefault();"]
    out += ["template <> std::shared_ptr<%s> newDefault<%s>();" % (t["name"], t["name"]) for t in idl["types"]]
    out += [
           "template <class T> std::vector<std::shared_ptr<T>> newDefaults(size_t n) {",
           "    std::vector<std::shared_ptr<T>> v;",
           "    for (size_t i = 0; i < n; ++i) v.push_back(newDefault<T>());",
           "    return v;", "}",
           "template <class T> std::shared_ptr<T> deepCopy(const std::shared_ptr<T>& p) {",
           "    return p ? std::shared_ptr<T>(p->clone()) : nullptr;", "}",
           "template <class T> std::vector<std::shared_ptr<T>> deepCopy(const std::vector<std::shared_ptr<T>>& v) {",
           "    std::vector<std::shared_ptr<T>> out;",
           "    out.reserve(v.size());",
           "    for (const auto& p : v) out.push_back(deepCopy(p));",
           "    return out;", "}",
           "[[maybe_unused]] std::string hexImage(double d) {",
           "    char buf[32];",
           '    std::snprintf(buf, sizeof buf, "%a;", d);',
           "    return buf;", "}", ""]
    enums = {e["name"]: e["values"] for e in idl["enums"]}
    for t in idl["types"]:
        out.append(gen_impl(t, lib, enums))
    for t in idl["types"]:
        out.append("template <> [[maybe_unused]] std::shared_ptr<%s> newDefault<%s>() { return std::make_shared<%sImpl>(); }"
                   % (t["name"], t["name"], t["name"]))
    out += ["", "}  // namespace", "}  // namespace dovra", "", "namespace orv {", "namespace pux {", ""]
    for t in idl["types"]:
        out.append('const char* const PuxTypeTraits<dovra::%s, true>::libraryName = "%s";' % (t["name"], lib))
        out.append('const char* const PuxTypeTraits<dovra::%s, true>::name = "%s";' % (t["name"], t["name"]))
    out += ["", "}  // namespace pux", "}  // namespace orv"]
    return "\n".join(out) + "\n"


def main():
    idl_dir, out_dir = sys.argv[1], sys.argv[2]
    idl = load(idl_dir)
    check(idl)
    inc = os.path.join(out_dir, "include", "dovra")
    write(os.path.join(inc, "enums.hpp"), gen_enums(idl))
    write(os.path.join(inc, "ExceptionErr.hpp"), gen_exception(idl))
    write(os.path.join(inc, "types.hpp"), gen_types_header(idl))
    write(os.path.join(inc, "traits.hpp"), gen_traits(idl))
    write(os.path.join(out_dir, "src", "types.cpp"), gen_types_source(idl))


if __name__ == "__main__":
    main()
