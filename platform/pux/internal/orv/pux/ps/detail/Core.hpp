// The untyped core of publish/subscribe in the stand-in: topics, readers with their history,
// and subscriptions with their queues. Typed endpoints (Typed.hpp) are thin layers over it.
//
// Locking rule: a core mutex is never held while user code runs or while anything that may
// need the host interpreter's lock is destroyed (a handler), and no core operation waits for a
// handler. Callers holding the interpreter lock may therefore call any core operation.
//
// In a forked child, readers, writers and subscriptions made before the fork are the parent's:
// their operations fail and closing them does nothing, touching none of their locks.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "orv/pux/Properties.hpp"
#include "orv/pux/Runtime.hpp"
#include "orv/pux/ps/DataEntity.hpp"
#include "orv/pux/ps/Endpoints.hpp"
#include "orv/pux/ps/qos.hpp"

namespace orv {
namespace pux {

class Pux;

namespace ps {
namespace detail {

struct Sample {
    std::shared_ptr<DataEntityBase> data;  // for a disposal, an instance holding the key only
    std::string key;
    InstanceState state = ALIVE;
    InstanceEvent event = NEW_DATA;
    double timestamp = 0.0;
    bool valid = true;
};

// A filter as the core keeps it: the instance is reduced to its key when the filter is given.
struct Filter {
    bool anyInstance = true;
    std::string key;
    InstanceState state = ANY;
    std::set<InstanceEvent> events;
    bool matches(const Sample& sample) const;
};

class SubscriptionCore {
public:
    using Deliver = std::function<void(const Sample&)>;
    SubscriptionCore(Filter filter, Deliver deliver, bool async, std::size_t depth);

    const Filter& filter() const { return filter_; }
    bool async() const { return async_; }
    void push(const Sample& sample);
    void cancel();  // nothing in a forked child for a subscription made before the fork
    bool cancelled() const;
    // Takes up to `count` queued samples (0: all) into `out`.
    std::size_t take(std::size_t count, std::deque<Sample>& out);
    // The delivery loop of an asynchronous subscription, on its own middleware thread.
    void run();
    // Delivers one sample; exceptions pass to the caller.
    void deliver(const Sample& sample) { deliver_(sample); }

private:
    runtime::Lineage lineage_;
    Filter filter_;
    Deliver deliver_;
    bool async_;
    std::size_t depth_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Sample> queue_;
    bool cancelled_ = false;
};

class Topic;

class Reader : public std::enable_shared_from_this<Reader> {
public:
    Reader(std::shared_ptr<Topic> topic, std::size_t depth, std::chrono::milliseconds latency);
    ~Reader();

    // Called by the topic for every sample written; the reader keeps its own copy.
    void receive(const Sample& published);
    void close();

    // In a forked child, a reader made before the fork is never destroyed (a thread that is gone
    // may have been waiting in it): its owner abandons it instead.
    bool inherited() const noexcept { return lineage_.inherited(); }
    void requireOwn() const { lineage_.requireOwn("the subscriber"); }

    // What a reader hands out is the caller's own: a copy, made under the reader's lock, of what
    // it keeps. A loan is the exception: it takes the very sample kept, and the reader keeps a
    // copy in its place from then on. So whoever holds a loan may change it, and nothing the
    // reader reads later (without a host's lock, perhaps) is ever a loaned sample.
    std::vector<Sample> take(std::size_t count);
    bool lendOne(Sample& out);
    bool latest(const std::string& key, Sample& out);
    bool lendLatest(const std::string& key, Sample& out);
    bool assignLatest(const std::string& key, DataEntityBase& into);
    std::vector<Sample> takeMatching(const Filter& filter, std::size_t count, std::chrono::milliseconds timeout);
    std::vector<Sample> mostRecent(std::chrono::milliseconds timeout);

    std::shared_ptr<SubscriptionCore> subscribe(Filter filter, SubscriptionCore::Deliver deliver, bool async);
    void unsubscribe(const std::shared_ptr<SubscriptionCore>& subscription);
    unsigned long poll(std::size_t count, std::chrono::milliseconds timeout);

private:
    void requireOpen() const;
    // The reader keeps a copy of `loaned` wherever it kept it.
    void replaceLoaned(const std::shared_ptr<DataEntityBase>& loaned);
    // Passes the latest valid sample of `key` to `use`, under the lock; false when there is none.
    template <class Use>
    bool withLatest(const std::string& key, Use use);

    runtime::Lineage lineage_;
    std::shared_ptr<Topic> topic_;
    std::size_t depth_;
    std::chrono::milliseconds latency_;  // of close and of the reads, as over a slow network
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    bool closed_ = false;
    std::deque<Sample> history_;
    std::map<std::string, Sample> latest_;
    std::vector<std::shared_ptr<SubscriptionCore>> subscriptions_;
};

// The writers' side: one per publisher, shared with the instance publishers it makes.
class Writer {
public:
    Writer(std::shared_ptr<Topic> topic, std::chrono::milliseconds latency)
        : topic_(std::move(topic)), latency_(latency) {}
    void write(const DataEntityBase& data, double timestamp);
    void dispose(const DataEntityBase& keyHolder, double timestamp);
    void close();
    void requireOwn() const { lineage_.requireOwn("the publisher"); }

private:
    runtime::Lineage lineage_;
    std::shared_ptr<Topic> topic_;
    std::chrono::milliseconds latency_;  // of each write, as over a slow network
    std::mutex mutex_;
    bool closed_ = false;
};

std::shared_ptr<Topic> topicFor(const Pux& pux, const std::string& uri, const std::string& typeName);
void attach(Topic& topic, const std::shared_ptr<Reader>& reader);
// Samples a subscriber keeps: the last HistoryDepth in the QoS list, else the property
// "loop.history", else 64.
std::size_t historyDepth(const qos::QoSList& qos, const Properties& properties);
double now();

// The core's copy of a typed filter.
template <class T>
Filter toFilter(const DataEventFilter<T>& f) {
    Filter core;
    core.anyInstance = !f.instance;
    if (f.instance) core.key = f.instance->keyImage();
    core.state = f.state;
    core.events = f.events;
    return core;
}

}  // namespace detail
}  // namespace ps
}  // namespace pux
}  // namespace orv
