#!/usr/bin/env python3
"""Writes the dovra type library's command services from the interface description (idl/*.json).

Usage: gen_service.py IDL_DIR OUT_DIR

Each entry of "services" names a service, its asynchronous form, its two client interfaces and
its commands, in order; a command has no argument or one ("arg": name and kind). Argument kinds:
"string", "type:T" (a shared data instance of type T) and "sequence:E:N" (a list of at most N
items of E, which is "string" or a type). Out come, per service S:

  include/dovra/S.hpp  the service interfaces (replies, and futures of replies), the client
                       interfaces, their type identification and DOVRA_<S>_COMMANDS, the
                       command list for code built on the interfaces
  src/S.cpp            the clients, their registration with the middleware, the service
                       descriptions (XML) and the type identification texts
"""
import os
import sys
from xml.sax.saxutils import quoteattr

from gen import load, write  # the data-type generator's reading of the description and writing

HEADER = "// Generated from the interface description; do not edit."


class Arg:
    def __init__(self, entry):
        self.name = entry["name"]
        self.kind = entry["kind"]
        parts = self.kind.split(":")
        self.base = parts[0]
        if self.base == "string":
            self.cpp, self.types = "std::string", []
        elif self.base == "type":
            self.cpp, self.types = "std::shared_ptr<dovra::%s>" % parts[1], [parts[1]]
        elif self.base == "sequence":
            item = parts[1]  # parts[2]: the most items the sequence holds, which the clients' bindings give
            self.types = [] if item == "string" else [item]
            self.cpp = "std::vector<%s>" % ("std::string" if item == "string" else "std::shared_ptr<dovra::%s>" % item)
        else:
            raise SystemExit("argument %s: unknown kind %s" % (self.name, self.kind))


class Command:
    def __init__(self, entry):
        self.name = entry["name"]
        self.arg = Arg(entry["arg"]) if "arg" in entry else None

    def params(self):
        return "const %s& %s" % (self.arg.cpp, self.arg.name) if self.arg else ""

    def call(self):
        return "%s(%s)" % (self.name, self.arg.name if self.arg else "")


def interface(name, base, reply, commands, doc):
    out = ["// " + doc, "class %s : public virtual %s {" % (name, base), "public:"]
    if base.endswith("RrEntity"):
        out.append("    // The service's description in XML.")
        out.append("    static std::string serviceDescription();")
    out += ["    virtual %s %s(%s) = 0;" % (reply, c.name, c.params()) for c in commands]
    return out + ["};", ""]


def gen_header(svc, lib, declared):
    name, async_name = svc["name"], svc["async"]
    sync_client, async_client = svc["clients"]["sync"], svc["clients"]["async"]
    commands = [Command(c) for c in svc["commands"]]
    future = "boost::future<std::string>"
    out = [HEADER, "#pragma once", "#include <memory>", "#include <string>", "#include <vector>", "",
           "#include <boost/thread/future.hpp>", "", '#include "dovra/ExceptionErr.hpp"', '#include "dovra/types.hpp"',
           '#include "orv/pux/PuxTypeTraits.hpp"', '#include "orv/pux/rr/ClientRrEntity.hpp"',
           '#include "orv/pux/rr/RrEntity.hpp"', "", "namespace dovra {", ""]
    for c in commands:
        unknown = [t for t in (c.arg.types if c.arg else []) if t not in declared]
        if unknown:
            raise SystemExit("%s.%s: argument %s names no declared type" % (name, c.name, c.arg.kind))
    out += interface(name, "orv::pux::rr::RrEntity", "std::string", commands,
                     "The service %s as its implementations see it: each command returns the reply." % name)
    out += interface(async_name, "orv::pux::rr::RrEntity", future, commands,
                     "The service %s answered asynchronously: each command returns a future of the reply." % name)
    out += interface(sync_client, "orv::pux::rr::ClientRrEntity", "std::string", commands,
                     "A client of %s that waits for each reply. Errors are thrown, %s as itself."
                     % (name, " and ".join("dovra::" + e for e in svc.get("raises", []))))
    out += interface(async_client, "orv::pux::rr::ClientRrEntity", future, commands,
                     "A client of %s that returns a future of each reply; errors arrive through it." % name)
    out += ["}  // namespace dovra", "", "namespace orv {", "namespace pux {", "",
            "// The flag is false for a form that the generator derives from the described interface.", ""]
    for t, flag in traits(svc):
        out += ["template <>", "struct PuxTypeTraits<dovra::%s, %s> {" % (t, flag),
                "    static const char* const libraryName;", "    static const char* const name;", "};", ""]
    out += ["}  // namespace pux", "}  // namespace orv"]
    return "\n".join(out) + "\n"


def traits(svc):
    return [(svc["name"], "true"), (svc["async"], "false"), (svc["clients"]["sync"], "true"),
            (svc["clients"]["async"], "true")]


def description(svc, lib, asynchronous):
    name = svc["async"] if asynchronous else svc["name"]
    reply = "future<%s>" % svc["reply"] if asynchronous else svc["reply"]
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           "<service name=%s library=%s interface=%s mode=%s>"
           % (quoteattr(name), quoteattr(lib), quoteattr(svc["name"]),
              quoteattr("asynchronous" if asynchronous else "synchronous"))]
    for c in svc["commands"]:
        cmd = Command(c)
        head = "  <command name=%s reply=%s" % (quoteattr(cmd.name), quoteattr(reply))
        if cmd.arg:
            out.append(head + ">")
            out.append("    <argument name=%s kind=%s/>" % (quoteattr(cmd.arg.name), quoteattr(cmd.arg.kind)))
            out.append("  </command>")
        else:
            out.append(head + "/>")
    out += ["  <raises type=%s/>" % quoteattr(e) for e in svc.get("raises", [])]
    out.append("</service>")
    return "\n".join(out) + "\n"


def client_class(cls, base, commands, ready):
    out = ["class %sClient final : public orv::pux::rr::ClientEntity<%s> {" % (cls, base), "public:",
           "    using ClientEntity::ClientEntity;"]
    for c in commands:
        out.append("    %s %s(%s) override {" % ("std::string" if ready else "boost::future<std::string>",
                                                 c.name, c.params()))
        out.append('        return channel().%s<std::string>("%s", Requests::%s);'
                   % ("callAndWait" if ready else "call", c.name, c.call()))
        out.append("    }")
    return out + ["};", ""]


def gen_source(svc, lib):
    name, async_name = svc["name"], svc["async"]
    sync_client, async_client = svc["clients"]["sync"], svc["clients"]["async"]
    commands = [Command(c) for c in svc["commands"]]
    out = [HEADER, '#include "dovra/%s.hpp"' % name, "", '#include "orv/pux/PuxException.hpp"',
           '#include "orv/pux/rr/Client.hpp"', "", "namespace dovra {", "namespace {", "",
           "using orv::pux::rr::RrEntity;", "using Invoke = std::function<boost::future<std::string>(RrEntity&)>;", "",
           "// Runs a command on the service, however it answers: the reply is a future either way.",
           "template <class Command>", "boost::future<std::string> serve(RrEntity& service, Command command) {",
           "    if (auto* direct = dynamic_cast<%s*>(&service)) return boost::make_ready_future(command(*direct));" % name,
           "    if (auto* later = dynamic_cast<%s*>(&service)) return command(*later);" % async_name,
           '    throw orv::pux::PuxError("the service does not implement dovra::%s");' % name, "}", "",
           "// A request carries its argument as a transport would: values by copy, data objects as new",
           "// objects of their own, so that the service never shares the client's.",
           "template <class T>", "const T& transported(const T& value) {", "    return value;", "}",
           "template <class T>", "std::shared_ptr<T> transported(const std::shared_ptr<T>& data) {",
           "    return data ? std::shared_ptr<T>(data->clone()) : nullptr;", "}",
           "template <class T>",
           "std::vector<std::shared_ptr<T>> transported(const std::vector<std::shared_ptr<T>>& list) {",
           "    std::vector<std::shared_ptr<T>> copy;", "    copy.reserve(list.size());",
           "    for (const auto& item : list) copy.push_back(transported(item));", "    return copy;", "}", "",
           "// The request of each command: it owns a transported copy of the argument and runs the command.",
           "struct Requests {"]
    for c in commands:
        capture = "%s = transported(%s)" % (c.arg.name, c.arg.name) if c.arg else ""
        out += ["    static Invoke %s(%s) {" % (c.name, c.params()),
                "        return [%s](RrEntity& service) { return serve(service, [&](auto& s) { return s.%s; }); };"
                % (capture, c.call()),
                "    }"]
    out += ["};", ""]
    out += client_class(sync_client, sync_client, commands, True)
    out += client_class(async_client, async_client, commands, False)
    for cls in (sync_client, async_client):
        out.append('const orv::pux::rr::TypedClientSupport<%sClient> %sSupport("%s", "%s");' % (cls, cls, lib, cls))
    out += ["", "}  // namespace", ""]
    for cls, asynchronous in ((name, False), (async_name, True)):
        out += ["std::string %s::serviceDescription() {" % cls,
                '    return R"xml(%s)xml";' % description(svc, lib, asynchronous), "}", ""]
    out += ["}  // namespace dovra", "", "namespace orv {", "namespace pux {", ""]
    for t, flag in traits(svc):
        out.append('const char* const PuxTypeTraits<dovra::%s, %s>::libraryName = "%s";' % (t, flag, lib))
        out.append('const char* const PuxTypeTraits<dovra::%s, %s>::name = "%s";' % (t, flag, t))
    out += ["", "}  // namespace pux", "}  // namespace orv"]
    return "\n".join(out) + "\n"


def main():
    idl_dir, out_dir = sys.argv[1], sys.argv[2]
    idl = load(idl_dir)
    declared = {t["name"] for t in idl.get("types", [])}
    for svc in idl.get("services", []):
        write(os.path.join(out_dir, "include", "dovra", svc["name"] + ".hpp"), gen_header(svc, idl["library"], declared))
        write(os.path.join(out_dir, "src", svc["name"] + ".cpp"), gen_source(svc, idl["library"]))


if __name__ == "__main__":
    main()
