// What the type libraries register with the middleware when they are loaded, found by
// (library name, type name). One registry per kind of entry.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "orv/pux/Runtime.hpp"

namespace orv {
namespace pux {

template <class Entry>
class Registry {
public:
    static void add(const Entry& entry) {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().entries[{entry.libraryName(), entry.typeName()}] = &entry;
    }
    // nullptr when no library registered that type.
    static const Entry* find(const std::string& libraryName, const std::string& typeName) {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto it = state().entries.find({libraryName, typeName});
        return it == state().entries.end() ? nullptr : it->second;
    }

private:
    struct State {
        State() { runtime::holdAcrossFork(mutex); }
        std::mutex mutex;
        std::map<std::pair<std::string, std::string>, const Entry*> entries;
    };
    // Made on first use, as the first library registers when it is loaded; never destroyed, as
    // a fork may come while the process exits.
    static State& state() {
        static State* s = new State;
        return *s;
    }
};

}  // namespace pux
}  // namespace orv
