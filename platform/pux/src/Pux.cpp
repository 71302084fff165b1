/*
 * Implements the in-process "loop" middleware instance: it resolves types through a registry,
 * hands endpoint creation to the matching type support, and keeps a bounded log of every creation
 * request. The instance remembers the process generation it was made in. Its entry points fail
 * through requireOwn when called in a forked child, where the generation has moved on. Publisher
 * and subscriber creation all pass through prepare, which logs the request, applies the loop.*
 * test properties and then resolves the type. ZebFactory::getPux serves one shared instance per
 * process for loop URIs and makes a new one lazily after a fork.
 */
#include "orv/pux/Pux.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>

#include "orv/pux/PuxException.hpp"
#include "orv/pux/Runtime.hpp"
#include "orv/pux/TypeSupport.hpp"
#include "orv/pux/ps/Endpoints.hpp"
#include "orv/pux/ZebFactory.hpp"
#include "registry.hpp"

namespace orv {
namespace pux {

void registerTypeSupport(const TypeSupport& support) { Registry<TypeSupport>::add(support); }

const TypeSupport* findTypeSupport(const std::string& libraryName, const std::string& typeName) {
    return Registry<TypeSupport>::find(libraryName, typeName);
}

// A missing loop.latency means no delay, and negative values clamp to zero: "-5" gives 0 ms and
// "250" gives 250 ms. stoll reads a leading number and ignores what follows, so "250ms" also gives
// 250. Text with no leading number, or a number too large for long long, becomes a PuxError.
std::chrono::milliseconds latencyOf(const Properties& properties) {
    auto it = properties.find("loop.latency");
    if (it == properties.end()) return std::chrono::milliseconds(0);
    try {
        return std::chrono::milliseconds(std::max(0LL, std::stoll(it->second)));
    } catch (const std::exception&) {
        throw PuxError("property loop.latency: '" + it->second + "' is not a number of milliseconds");
    }
}

void pause(std::chrono::milliseconds latency) {
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
}

// The generation captured here is what requireOwn compares against. The defaults start with a
// history depth of 64 and the instance's own name.
Pux::Pux(std::string name) : generation_(runtime::generation()), name_(std::move(name)) {
    defaults_ = {{"loop.history", "64"}, {"loop.instance", name_}};
}

Pux::~Pux() = default;

void Pux::requireOwn() const {
    if (generation_ != runtime::generation()) runtime::detail::throwInherited("the middleware instance");
}

Properties Pux::getDefaultProperties() {
    requireOwn();
    std::lock_guard<std::mutex> lock(mutex_);
    return defaults_;
}

void Pux::setDefaultProperty(const std::string& key, const std::string& value) {
    requireOwn();
    std::lock_guard<std::mutex> lock(mutex_);
    defaults_[key] = value;
}

ps::DataEntityBase* Pux::createDataEntity(const std::string& libraryName, const std::string& typeName) {
    requireOwn();
    // The request is logged even when no type support matches; in that case the caller gets
    // nullptr, not an error.
    record({"entity", libraryName, typeName, "", {}});
    const TypeSupport* support = findTypeSupport(libraryName, typeName);
    return support ? support->createDataEntity() : nullptr;
}

// Order matters: the request is logged and the delay applied before loop.fail and loop.create are
// checked. A failing or suppressed creation therefore still appears in creations() and still
// waits. nullptr means loop.create asked for no endpoint, while an unknown type throws.
const TypeSupport* Pux::prepare(const char* kind, const std::string& libraryName, const std::string& typeName,
                                const network::uri& uri, const Properties& properties) {
    requireOwn();
    record({kind, libraryName, typeName, uri.string(), properties});
    pause(latencyOf(properties));
    if (!makes(properties)) return nullptr;
    const TypeSupport* support = findTypeSupport(libraryName, typeName);
    if (!support) throw PuxError("no type library knows the type " + libraryName + "::" + typeName);
    return support;
}

// loop.fail wins over everything else, and its value becomes the error message. Only the exact
// value "none" for loop.create suppresses creation; any other value creates.
bool Pux::makes(const Properties& properties) {
    auto fail = properties.find("loop.fail");
    if (fail != properties.end()) throw PuxError(fail->second);
    auto create = properties.find("loop.create");
    return create == properties.end() || create->second != "none";
}

std::unique_ptr<ps::Endpoint> Pux::createPublisher(const std::string& libraryName, const std::string& typeName,
                                                   const network::uri& uri, const ps::qos::QoSList& qos,
                                                   const Properties& properties) {
    auto* support = prepare("publisher", libraryName, typeName, uri, properties);
    return support ? support->createPublisher(*this, uri, qos, properties) : nullptr;
}

std::unique_ptr<ps::Endpoint> Pux::createSubscriber(const std::string& libraryName, const std::string& typeName,
                                                    const network::uri& uri, const ps::qos::QoSList& qos,
                                                    const Properties& properties) {
    auto* support = prepare("subscriber", libraryName, typeName, uri, properties);
    return support ? support->createSubscriber(*this, uri, qos, properties) : nullptr;
}

std::unique_ptr<ps::Endpoint> Pux::createMrvSubscriber(const std::string& libraryName, const std::string& typeName,
                                                       const network::uri& uri, const ps::qos::QoSList& qos,
                                                       const Properties& properties) {
    auto* support = prepare("mrvsubscriber", libraryName, typeName, uri, properties);
    return support ? support->createMrvSubscriber(*this, uri, qos, properties) : nullptr;
}

std::vector<Pux::Creation> Pux::creations() const {
    requireOwn();
    std::lock_guard<std::mutex> lock(mutex_);
    return creations_;
}

// Keeps only the latest 64 requests. Once 64 are held, the oldest is dropped before appending, so
// the 65th request evicts the first. This method does no generation check of its own; its callers
// have already made one.
void Pux::record(Creation creation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (creations_.size() >= 64) creations_.erase(creations_.begin());
    creations_.push_back(std::move(creation));
}

namespace {

// The instance of the loop scheme in one process, never destroyed: endpoints may outlive every
// Python reference to it, and its threads are stopped by shutdown, not by a destructor. A forked
// child makes its own on first use and leaves the parent's as it is.
struct Loop {
    unsigned generation = runtime::generation();
    std::shared_ptr<Pux> pux = std::make_shared<Pux>("loop");
};
std::atomic<Loop*> loop{nullptr};

}  // namespace

std::shared_ptr<Pux> ZebFactory::getPux(const network::uri& uri) {
    if (uri.scheme() != "loop") return nullptr;
    Loop* current = loop.load(std::memory_order_acquire);
    // A Loop from an older generation was made before a fork and belongs to the parent, so the
    // child builds its own.
    if (!current || current->generation != runtime::generation()) {
        auto* made = new Loop;
        // Concurrent first callers race here. On failure, compare_exchange_strong loads the winner
        // into current, so every caller ends up with the same instance.
        if (loop.compare_exchange_strong(current, made, std::memory_order_acq_rel, std::memory_order_acquire))
            current = made;
        else
            delete made;  // another thread made this process's first; `current` is that one
    }
    return current->pux;
}

}  // namespace pux
}  // namespace orv
