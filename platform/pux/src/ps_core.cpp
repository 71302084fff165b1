/*
 * Implements an in-process publish/subscribe core. Writers publish samples to a Topic shared per
 * instance, URI and type name, and the topic fans each sample out to its live Readers. Each reader
 * clones the data, keeps the latest sample per key plus a bounded history, and forwards matching
 * samples to its subscriptions. A subscription is either drained on a spawned middleware thread
 * (async) or by poll on the caller's thread. Topics hold readers only weakly, and the topic table
 * holds topics only weakly. Objects inherited across a fork refuse most calls, and their close,
 * cancel and dispose do nothing.
 */
#include "orv/pux/ps/detail/Core.hpp"

#include <algorithm>
#include <cxxabi.h>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "orv/pux/PuxException.hpp"
#include "orv/pux/Runtime.hpp"
#include "deadline.hpp"

namespace orv {
namespace pux {
namespace ps {
namespace detail {

// All three tests must pass. An empty event set accepts any event, and state ANY accepts any
// state.
bool Filter::matches(const Sample& sample) const {
    if (!anyInstance && key != sample.key) return false;
    if (state != ANY && state != sample.state) return false;
    return events.empty() || events.count(sample.event) > 0;
}

// ---------------------------------------------------------------------------------------------
SubscriptionCore::SubscriptionCore(Filter filter, Deliver deliver, bool async, std::size_t depth)
    : filter_(std::move(filter)), deliver_(std::move(deliver)), async_(async), depth_(depth) {}

// The queue is bounded by depth_. With depth 2 and queue [a, b], pushing c leaves [b, c]. A
// cancelled subscription discards what it is given.
void SubscriptionCore::push(const Sample& sample) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return;
    queue_.push_back(sample);
    if (queue_.size() > depth_) queue_.pop_front();
    ready_.notify_one();
}

// Clearing the queue and notifying all waiters lets run wake and return instead of delivering
// leftovers.
void SubscriptionCore::cancel() {
    if (lineage_.inherited()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    queue_.clear();
    ready_.notify_all();
}

bool SubscriptionCore::cancelled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

// A count of 0 means take everything queued.
std::size_t SubscriptionCore::take(std::size_t count, std::deque<Sample>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    while (!queue_.empty() && (count == 0 || n < count)) {
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
        ++n;
    }
    return n;
}

void SubscriptionCore::run() {
    std::deque<Sample> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The bounded wait lets the thread notice runtime::stopping even when no sample
            // arrives.
            ready_.wait_for(lock, runtime::pollInterval, [&] { return cancelled_ || !queue_.empty(); });
            if (cancelled_ || runtime::stopping()) return;
            // The batch is swapped out under the lock and delivered without it, so push is not
            // blocked while handlers run.
            batch.swap(queue_);
        }
        {
            runtime::GateScope gate;
            // If the callback gate refuses entry, the thread ends and the batch is not delivered.
            if (!gate.open()) return;
            for (const Sample& sample : batch) {
                if (cancelled() || runtime::stopping()) break;
                try {
                    deliver_(sample);
                } catch (abi::__forced_unwind&) {
                    throw;  // the thread is being ended: let it unwind
                } catch (...) {
                    runtime::reportError(std::current_exception(), "subscription handler");
                }
                // A handler that forked leaves this thread in the child with the parent's
                // subscription, so delivery stops there.
                if (runtime::carriedAcrossFork()) return;
            }
            batch.clear();
        }
    }
}

// ---------------------------------------------------------------------------------------------
class Topic {
public:
    void attach(const std::shared_ptr<Reader>& reader) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Expired readers are pruned on each attach so the list does not grow with dead entries.
        readers_.erase(std::remove_if(readers_.begin(), readers_.end(), [](auto& r) { return r.expired(); }),
                       readers_.end());
        readers_.push_back(reader);
    }
    void detach(const Reader* reader) {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_.erase(std::remove_if(readers_.begin(), readers_.end(),
                                      [&](auto& r) {
                                          auto p = r.lock();
                                          return !p || p.get() == reader;
                                      }),
                       readers_.end());
    }
    void write(const Sample& sample) {
        std::vector<std::weak_ptr<Reader>> readers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Delivery works on a snapshot so receive runs without the topic lock. A reader
            // destroyed meanwhile fails lock() and is skipped; a reader attached after the
            // snapshot misses this sample.
            readers = readers_;
        }
        for (auto& weak : readers)
            if (auto reader = weak.lock()) reader->receive(sample);
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<Reader>> readers_;
};

void attach(Topic& topic, const std::shared_ptr<Reader>& reader) { topic.attach(reader); }

namespace {

// The topics of every instance, by instance, URI and type.
struct Topics {
    Topics() { runtime::holdAcrossFork(mutex); }
    std::mutex mutex;
    std::map<std::tuple<const Pux*, std::string, std::string>, std::weak_ptr<Topic>> byName;
};
// Never destroyed: a fork may come while the process exits.
Topics& topics = *new Topics;

}  // namespace

std::shared_ptr<Topic> topicFor(const Pux& pux, const std::string& uri, const std::string& typeName) {
    std::lock_guard<std::mutex> lock(topics.mutex);
    // Two Pux instances using the same URI and type get separate topics. Map entries are never
    // erased here.
    auto& slot = topics.byName[std::make_tuple(&pux, uri, typeName)];
    auto topic = slot.lock();
    // When every holder has released the topic, the weak slot has expired and a fresh topic
    // replaces it.
    if (!topic) slot = topic = std::make_shared<Topic>();
    return topic;
}

std::size_t historyDepth(const qos::QoSList& qos, const Properties& properties) {
    // The last HistoryDepth in the QoS list wins, and a depth of 0 is raised to 1.
    for (auto it = qos.rbegin(); it != qos.rend(); ++it)
        if (auto* depth = dynamic_cast<const qos::HistoryDepth*>(it->get())) return std::max<std::size_t>(1, depth->depth);
    auto found = properties.find("loop.history");
    if (found == properties.end()) return 64;
    // Digits only: stoull alone would skip leading spaces, take a sign, and wrap "-1" around to
    // the largest depth there is.
    const std::string& text = found->second;
    // For example, "10" gives 10, while "0", " 5" and "-1" all end in the PuxError below.
    bool digits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    try {
        unsigned long long depth = digits ? std::stoull(text) : 0;
        if (depth > 0 && depth <= std::numeric_limits<std::size_t>::max()) return static_cast<std::size_t>(depth);
    } catch (const std::out_of_range&) {
    }
    throw PuxError("property loop.history: a positive whole number expected, not '" + found->second + "'");
}

double now() {
    // Seconds since the system clock's epoch, with a fractional part.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------------------------
Reader::Reader(std::shared_ptr<Topic> topic, std::size_t depth, std::chrono::milliseconds latency)
    : topic_(std::move(topic)), depth_(depth), latency_(latency) {}

Reader::~Reader() {
    if (topic_) topic_->detach(this);
}

void Reader::receive(const Sample& published) {
    // The clone keeps this reader's copy apart from the writer's sample and from other readers.
    Sample sample = published;
    sample.data = published.data->cloneEntity();  // each reader owns its copy
    std::vector<std::shared_ptr<SubscriptionCore>> matching;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        auto known = latest_.find(sample.key);
        // The first valid sample for a key, or the first one after a disposal, is NEW_INSTANCE,
        // and later ones are NEW_DATA. Invalid samples keep the event the writer set.
        if (sample.valid)
            sample.event = (known == latest_.end() || known->second.state != ALIVE) ? NEW_INSTANCE : NEW_DATA;
        latest_[sample.key] = sample;
        history_.push_back(sample);
        if (history_.size() > depth_) history_.pop_front();
        for (auto& subscription : subscriptions_)
            if (subscription->filter().matches(sample)) matching.push_back(subscription);
        // Pushing while holding the reader lock means the reader lock is always taken before a
        // subscription's lock.
        for (auto& subscription : matching) subscription->push(sample);
        arrived_.notify_all();
    }
}

void Reader::close() {
    if (lineage_.inherited()) return;
    pause(latency_);
    std::vector<std::shared_ptr<SubscriptionCore>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Repeated close returns here. Subscriptions are cancelled after the lock is released.
        if (closed_) return;
        closed_ = true;
        history_.clear();
        latest_.clear();
        dropped.swap(subscriptions_);
        arrived_.notify_all();
    }
    for (auto& subscription : dropped) subscription->cancel();
    topic_->detach(this);
}

namespace {

// Gives the caller a deep copy, so changes made to the result never reach what the reader keeps.
Sample own(const Sample& kept) {
    Sample copy = kept;
    if (kept.data) copy.data = kept.data->cloneEntity();
    return copy;
}

}  // namespace

// The caller holds mutex_. Any kept sample still sharing the loaned object is switched to one
// shared clone, so the borrower's changes stay out of history_ and latest_.
void Reader::replaceLoaned(const std::shared_ptr<DataEntityBase>& loaned) {
    std::shared_ptr<DataEntityBase> copy;
    auto replace = [&](Sample& kept) {
        if (kept.data != loaned) return;
        if (!copy) copy = loaned->cloneEntity();
        kept.data = copy;
    };
    for (auto& kept : history_) replace(kept);
    for (auto& entry : latest_) replace(entry.second);
}

void Reader::requireOpen() const {
    if (closed_) throw PuxError("the subscriber is closed");
}

std::vector<Sample> Reader::take(std::size_t count) {
    requireOwn();
    pause(latency_);
    std::lock_guard<std::mutex> lock(mutex_);
    requireOpen();
    std::vector<Sample> out;
    while (!history_.empty() && (count == 0 || out.size() < count)) {
        out.push_back(own(history_.front()));
        history_.pop_front();
    }
    return out;
}

bool Reader::lendOne(Sample& out) {
    requireOwn();
    pause(latency_);
    std::lock_guard<std::mutex> lock(mutex_);
    requireOpen();
    // Invalid (disposal) samples met on the way are dropped, not lent.
    while (!history_.empty()) {
        Sample sample = std::move(history_.front());
        history_.pop_front();
        if (sample.valid) {
            out = std::move(sample);
            replaceLoaned(out.data);
            return true;
        }
    }
    return false;
}

template <class Use>
bool Reader::withLatest(const std::string& key, Use use) {
    requireOwn();
    pause(latency_);
    std::lock_guard<std::mutex> lock(mutex_);
    requireOpen();
    auto it = latest_.find(key);
    // An unknown key and a key whose latest sample is a disposal both give false. use runs under
    // the reader lock.
    if (it == latest_.end() || !it->second.valid) return false;
    use(it->second);
    return true;
}

bool Reader::latest(const std::string& key, Sample& out) {
    return withLatest(key, [&](const Sample& kept) { out = own(kept); });
}

bool Reader::lendLatest(const std::string& key, Sample& out) {
    return withLatest(key, [&](const Sample& kept) {
        out = kept;
        replaceLoaned(out.data);
    });
}

bool Reader::assignLatest(const std::string& key, DataEntityBase& into) {
    return withLatest(key, [&](const Sample& kept) { into.assignEntity(*kept.data); });
}

std::vector<Sample> Reader::takeMatching(const Filter& filter, std::size_t count, std::chrono::milliseconds timeout) {
    requireOwn();
    std::unique_lock<std::mutex> lock(mutex_);
    requireOpen();
    auto any = [&] {
        return closed_ || std::any_of(history_.begin(), history_.end(), [&](auto& s) { return filter.matches(s); });
    };
    // A timeout of zero or less checks the predicate once without waiting. A close during the wait
    // makes the next requireOpen throw, and a timeout returns an empty result.
    timing::waitUntil(arrived_, lock, timing::deadlineAfter(timeout), any);
    requireOpen();
    std::vector<Sample> out;
    // Non-matching samples stay in history_ in their original order.
    for (auto it = history_.begin(); it != history_.end() && (count == 0 || out.size() < count);) {
        if (filter.matches(*it)) {
            out.push_back(own(*it));
            it = history_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

std::vector<Sample> Reader::mostRecent(std::chrono::milliseconds timeout) {
    requireOwn();
    std::unique_lock<std::mutex> lock(mutex_);
    requireOpen();
    auto anyValid = [&] {
        return closed_ || std::any_of(latest_.begin(), latest_.end(), [](auto& e) { return e.second.valid; });
    };
    timing::waitUntil(arrived_, lock, timing::deadlineAfter(timeout), anyValid);
    requireOpen();
    std::vector<Sample> out;
    // Returns one sample per key, only for keys whose latest sample is valid.
    for (auto& entry : latest_)
        if (entry.second.valid) out.push_back(own(entry.second));
    return out;
}

std::shared_ptr<SubscriptionCore> Reader::subscribe(Filter filter, SubscriptionCore::Deliver deliver, bool async) {
    requireOwn();
    // The subscription's queue bound equals the reader's history depth.
    auto subscription = std::make_shared<SubscriptionCore>(std::move(filter), std::move(deliver), async, depth_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requireOpen();
        subscriptions_.push_back(subscription);
    }
    if (async) runtime::spawn([subscription] { subscription->run(); });
    return subscription;
}

void Reader::unsubscribe(const std::shared_ptr<SubscriptionCore>& subscription) {
    if (lineage_.inherited()) return;
    subscription->cancel();
    // Declared before the lock_guard, so it is destroyed after the lock is released.
    std::shared_ptr<SubscriptionCore> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(subscriptions_.begin(), subscriptions_.end(), subscription);
    if (it != subscriptions_.end()) {
        dropped = std::move(*it);
        subscriptions_.erase(it);
    }
}

unsigned long Reader::poll(std::size_t count, std::chrono::milliseconds timeout) {
    requireOwn();
    // Collect under the lock, deliver without it: handlers run on the polling thread.
    std::vector<std::pair<std::shared_ptr<SubscriptionCore>, Sample>> due;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        requireOpen();
        auto collect = [&] {
            for (auto& subscription : subscriptions_) {
                if (subscription->async()) continue;
                std::deque<Sample> taken;
                // count is a total across all synchronous subscriptions. With count 5 and 3 taken
                // from the first, the next is asked for 2.
                subscription->take(count == 0 ? 0 : count - due.size(), taken);
                for (auto& sample : taken) due.emplace_back(subscription, std::move(sample));
                if (count != 0 && due.size() >= count) break;
            }
            return closed_ || !due.empty();
        };
        // The wait runs only when nothing was collected at first. collect then serves as the
        // predicate and adds to due on each wake.
        if (!collect()) timing::waitUntil(arrived_, lock, timing::deadlineAfter(timeout), collect);
        requireOpen();
    }
    unsigned long delivered = 0;
    runtime::GateScope gate;
    if (!gate.open()) return 0;
    for (auto& item : due) {
        if (item.first->cancelled()) continue;
        item.first->deliver(item.second);  // an exception ends the poll and reaches the caller
        ++delivered;
        // A handler that forked and returned leaves the child in this poll, with a subscriber and
        // subscriptions that are the parent's: the poll fails there as any use of them does, and
        // calls no handler more.
        requireOwn();
    }
    return delivered;
}

// ---------------------------------------------------------------------------------------------
void Writer::write(const DataEntityBase& data, double timestamp) {
    requireOwn();
    pause(latency_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) throw PuxError("the publisher is closed");
    }
    // The closed check is made under the lock, but the sample is built and published after the
    // lock is released. Cloning means later changes to data do not alter the published sample.
    Sample sample;
    sample.data = data.cloneEntity();
    sample.key = data.keyImage();
    sample.timestamp = timestamp;
    topic_->write(sample);
}

// A disposal is published as an invalid sample. Readers then report nothing from latest for that
// key, and the next valid sample there counts as NEW_INSTANCE.
void Writer::dispose(const DataEntityBase& keyHolder, double timestamp) {
    if (lineage_.inherited()) return;  // only closing disposes, and closing an inherited publisher does nothing
    Sample sample;
    sample.data = keyHolder.cloneEntity();
    sample.key = keyHolder.keyImage();
    sample.state = DISPOSED;
    sample.event = INSTANCE_DISPOSED;
    sample.timestamp = timestamp;
    sample.valid = false;
    topic_->write(sample);
}

// Only marks the writer closed, so later write calls throw.
void Writer::close() {
    if (lineage_.inherited()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

}  // namespace detail
}  // namespace ps
}  // namespace pux
}  // namespace orv
