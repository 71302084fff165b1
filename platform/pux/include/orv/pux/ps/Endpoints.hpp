// Publish/subscribe endpoints of one data type T.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "orv/pux/Held.hpp"

namespace orv {
namespace pux {

class Pux;

namespace ps {

// The state of an instance as a subscriber sees it. ANY matches every state in a filter.
enum InstanceState : uint32_t { ALIVE = 0, DISPOSED = 1, ANY = 2 };
// What happened to an instance in one data event.
enum InstanceEvent : uint32_t { NEW_INSTANCE = 0, NEW_DATA = 1, INSTANCE_DISPOSED = 2 };

// Common base of every endpoint, so that creations can hand out any of them.
class Endpoint {
public:
    virtual ~Endpoint() = default;
};

template <class T>
class DataEntityFactory {
public:
    virtual ~DataEntityFactory() = default;
    virtual std::shared_ptr<T> createDataEntity() = 0;
};

template <class T>
class InstancePublisher : public virtual DataEntityFactory<T>, public virtual Endpoint {
public:
    virtual std::shared_ptr<Pux> getPux() const = 0;
    virtual void publish(const T& data, const std::chrono::milliseconds& timeout) = 0;
    virtual void publishWithTimestamp(double timestamp, const T& data, const std::chrono::milliseconds& timeout) = 0;
    // Closing an instance publisher disposes its instance; closing a publisher ends publishing.
    virtual void close() = 0;
};

template <class T>
class Publisher : public virtual InstancePublisher<T> {
public:
    // A publisher of the one instance whose key `instance` holds.
    virtual std::unique_ptr<InstancePublisher<T>> createInstancePublisher(T& instance) = 0;
};

template <class T>
class DataEvent : public std::enable_shared_from_this<DataEvent<T>> {
public:
    virtual ~DataEvent() = default;
    virtual bool hasValidData() const = 0;
    virtual const std::shared_ptr<T>& getData() const = 0;
    virtual InstanceState getInstanceState() const = 0;
    virtual InstanceEvent getInstanceEvent() const = 0;
    virtual double getSourceTimestamp() const = 0;
};

template <class T>
class DataEventFilter {
public:
    virtual ~DataEventFilter() = default;
    std::shared_ptr<T> instance;  // empty: every instance
    InstanceState state = ANY;
    std::set<InstanceEvent> events;  // empty: every event
};

template <class T>
class LoanedDataEntity {
public:
    virtual ~LoanedDataEntity() = default;
    // The loaned instance, owned by the loan; nullptr once the loan is closed.
    virtual T* getData() = 0;
    virtual void close() = 0;
};

// One subscription; destroying it ends the subscription.
class Subscription {
public:
    virtual ~Subscription() = default;
    // Visits what the subscription's handler holds (see Held.hpp).
    virtual int visitHeld(HeldVisitor, void*) const { return 0; }
};

template <class T>
class Subscriber : public virtual DataEntityFactory<T>,
                   public virtual Endpoint,
                   public std::enable_shared_from_this<Subscriber<T>> {
public:
    using Handler = std::function<void(Subscriber<T>&, const DataEvent<T>&)>;
    using Notifier = std::function<void(Subscriber<T>&)>;

    virtual void close() = 0;
    // Takes up to `count` samples (0: all) from the subscriber's history, oldest first.
    virtual std::vector<std::shared_ptr<T>> read(unsigned long count) = 0;
    // The newest sample of the instance whose key `key` holds, or empty.
    virtual std::shared_ptr<T> readInstance(const T& key) = 0;
    virtual bool readInstanceValue(const T& key, T& output) = 0;
    virtual std::shared_ptr<LoanedDataEntity<T>> loanedRead() = 0;
    virtual std::shared_ptr<LoanedDataEntity<T>> loanedReadInstance(T& key) = 0;
    // Takes up to `count` events (0: all) that pass the filter, waiting up to `timeout` for one.
    virtual std::size_t readDataEvents(const DataEventFilter<T>& filter,
                                       std::vector<std::shared_ptr<DataEvent<T>>>& events, unsigned long count,
                                       const std::chrono::milliseconds& timeout) = 0;
    // Events for `handler` are delivered inside poll(), on the polling thread.
    virtual std::unique_ptr<Subscription> subscribe(const DataEventFilter<T>& filter, Handler handler) = 0;
    // Delivers up to `count` (0: all) queued events of polled subscriptions, waiting up to
    // `timeout` for the first; returns how many were delivered.
    virtual unsigned long poll(unsigned long count, const std::chrono::milliseconds& timeout) = 0;
    virtual std::unique_ptr<Subscription> subscribeAsync(const DataEventFilter<T>& filter, Handler handler) = 0;
    virtual std::unique_ptr<Subscription> subscribeAsyncNotifier(const DataEventFilter<T>& filter,
                                                                 Notifier notifier) = 0;
};

template <class T>
class MrvSubscriber : public virtual Endpoint {
public:
    virtual void close() = 0;
    // The newest sample of every instance, waiting up to `timeout` while there is none.
    virtual std::vector<std::shared_ptr<T>> readMostRecent(const std::chrono::milliseconds& timeout) = 0;
};

}  // namespace ps
}  // namespace pux
}  // namespace orv
