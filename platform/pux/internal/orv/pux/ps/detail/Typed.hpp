// The stand-in's endpoints of one data type T: thin typed layers over the untyped core.
#pragma once
#include <atomic>
#include <memory>
#include <utility>

#include "orv/pux/Pux.hpp"
#include "orv/pux/PuxException.hpp"
#include "orv/pux/TypeSupport.hpp"
#include "orv/pux/ps/detail/Core.hpp"

namespace orv {
namespace pux {
namespace ps {
namespace detail {

// Gives null both for null data and for data that is not a T, since dynamic_pointer_cast checks
// the dynamic type, so callers must be ready for an empty pointer.
template <class T>
std::shared_ptr<T> typed(const std::shared_ptr<DataEntityBase>& data) {
    return std::dynamic_pointer_cast<T>(data);
}

// A handler's event holds its own copy of the sample, as every reader does (the reads get theirs
// from the reader).
template <class T>
std::shared_ptr<T> ownSample(const std::shared_ptr<DataEntityBase>& data) {
    // Clones the reader's sample and gives the clone to a new shared_ptr, so a handler may change
    // its event's data without touching the reader's history. Null data, such as a missing sample,
    // stays null without cloning.
    return data ? typed<T>(std::shared_ptr<DataEntityBase>(data->cloneEntity())) : nullptr;
}

template <class T>
std::shared_ptr<T> newEntity(const TypeSupport& support) {
    // The unique_ptr owns the raw entity from the type library until the shared_ptr takes it. If
    // the cast then fails, the entity is freed as typedEntity's control block goes, before the
    // throw.
    std::unique_ptr<DataEntityBase> entity(support.createDataEntity());
    auto typedEntity = std::dynamic_pointer_cast<T>(std::shared_ptr<DataEntityBase>(std::move(entity)));
    if (!typedEntity) throw PuxError(std::string("type library made no ") + support.typeName());
    return typedEntity;
}

// Copies state, event, timestamp and validity out of the sample when it is built. The event stays
// the same whatever later happens to that Sample.
template <class T>
class DataEventImpl final : public DataEvent<T> {
public:
    // `data` is the event's own sample.
    DataEventImpl(const Sample& s, std::shared_ptr<T> data)
        : data_(std::move(data)), state_(s.state), event_(s.event), timestamp_(s.timestamp), valid_(s.valid) {}
    bool hasValidData() const override { return valid_; }
    const std::shared_ptr<T>& getData() const override { return data_; }
    InstanceState getInstanceState() const override { return state_; }
    InstanceEvent getInstanceEvent() const override { return event_; }
    double getSourceTimestamp() const override { return timestamp_; }

private:
    std::shared_ptr<T> data_;
    InstanceState state_;
    InstanceEvent event_;
    double timestamp_;
    bool valid_;
};

// A loan keeps its sample for as long as the loan object lives; closing it only returns the
// loan, after which getData gives nothing. So a view taken before close never dangles.
template <class T>
class LoanImpl final : public LoanedDataEntity<T> {
public:
    explicit LoanImpl(std::shared_ptr<T> data) : data_(std::move(data)) {}
    T* getData() override { return closed_ ? nullptr : data_.get(); }
    void close() override { closed_ = true; }

private:
    std::shared_ptr<T> data_;
    // Atomic, so a close on one thread and a getData on another do not race on the flag. The
    // sample itself is never released before the loan object.
    std::atomic<bool> closed_{false};
};

class SubscriptionImpl final : public Subscription {
public:
    SubscriptionImpl(std::weak_ptr<Reader> reader, std::shared_ptr<SubscriptionCore> core,
                     std::shared_ptr<const Held> held)
        : reader_(std::move(reader)), core_(std::move(core)), held_(std::move(held)) {}
    // Cancels the core first, whatever happens to the reader. The reader is held weakly so a
    // subscription never keeps it alive; once the reader is gone, lock gives nothing and only the
    // cancel runs.
    ~SubscriptionImpl() override {
        core_->cancel();
        if (auto reader = reader_.lock()) reader->unsubscribe(core_);
    }
    // Returns 0 without calling the visitor when no held object was recorded for the handler.
    int visitHeld(HeldVisitor visit, void* context) const override { return held_ ? visit(*held_, context) : 0; }

private:
    std::weak_ptr<Reader> reader_;
    std::shared_ptr<SubscriptionCore> core_;
    std::shared_ptr<const Held> held_;  // what the handler holds, which the core's delivery keeps
};

template <class T>
class InstancePublisherImpl : public virtual InstancePublisher<T> {
public:
    InstancePublisherImpl(std::shared_ptr<Pux> pux, std::shared_ptr<Writer> writer, const TypeSupport& support,
                          std::shared_ptr<T> instance)
        : pux_(std::move(pux)), writer_(std::move(writer)), support_(support), instance_(std::move(instance)) {}

    std::shared_ptr<T> createDataEntity() override {
        writer_->requireOwn();
        return newEntity<T>(support_);
    }
    std::shared_ptr<Pux> getPux() const override {
        writer_->requireOwn();
        return pux_;
    }
    void publish(const T& data, const std::chrono::milliseconds& timeout) override {
        publishWithTimestamp(now(), data, timeout);
    }
    void publishWithTimestamp(double timestamp, const T& data, const std::chrono::milliseconds&) override {
        // Compares key images as strings. A publisher of every instance has no instance_ and skips
        // the check, so it writes any key.
        if (instance_ && data.keyImage() != instance_->keyImage())
            throw PuxError("this instance publisher publishes another instance");
        writer_->write(data, timestamp);
    }
    // Closing an instance publisher disposes its instance.
    void close() override {
        // Stamps the disposal with the current time. A publisher of every instance has no instance
        // and disposes nothing here; PublisherImpl overrides close to close the shared writer
        // instead.
        if (instance_) writer_->dispose(*instance_, now());
    }

protected:
    std::shared_ptr<Pux> pux_;
    std::shared_ptr<Writer> writer_;
    const TypeSupport& support_;
    std::shared_ptr<T> instance_;  // empty for a publisher of every instance
};

template <class T>
class PublisherImpl final : public Publisher<T>, public InstancePublisherImpl<T> {
public:
    // Makes the one Writer that this publisher and every instance publisher it creates share. The
    // null instance marks it as a publisher of every instance.
    PublisherImpl(std::shared_ptr<Pux> pux, std::shared_ptr<Topic> topic, const TypeSupport& support,
                  std::chrono::milliseconds latency)
        : InstancePublisherImpl<T>(std::move(pux), std::make_shared<Writer>(std::move(topic), latency), support,
                                   nullptr) {}

    std::unique_ptr<InstancePublisher<T>> createInstancePublisher(T& instance) override {
        this->writer_->requireOwn();
        // Keeps only a key clone, so later changes to the caller's object change neither the key
        // checked on publish nor the instance disposed on close. support_ is a reference: the
        // TypeSupport must outlive every publisher that shares it.
        return std::make_unique<InstancePublisherImpl<T>>(this->pux_, this->writer_, this->support_,
                                                          std::shared_ptr<T>(instance.cloneKey()));
    }
    void close() override { this->writer_->close(); }
};

template <class T>
class SubscriberImpl final : public Subscriber<T> {
public:
    SubscriberImpl(std::shared_ptr<Reader> reader, const TypeSupport& support)
        : reader_(std::move(reader)), support_(support) {}
    ~SubscriberImpl() override {
        // Only an inherited reader is handed to abandon. Otherwise reader_ is released normally
        // with the subscriber.
        if (reader_->inherited()) runtime::abandon(std::move(reader_));
    }

    std::shared_ptr<T> createDataEntity() override {
        reader_->requireOwn();
        return newEntity<T>(support_);
    }
    void close() override { reader_->close(); }

    std::vector<std::shared_ptr<T>> read(unsigned long count) override {
        std::vector<std::shared_ptr<T>> out;
        // Samples with valid false, such as disposals, are taken but dropped here. The result can
        // therefore be shorter than the number of samples the reader removed.
        for (auto& sample : reader_->take(count))
            if (sample.valid) out.push_back(typed<T>(sample.data));
        return out;
    }
    std::shared_ptr<T> readInstance(const T& key) override {
        Sample sample;
        // Null when the reader holds no valid latest sample for the key. Otherwise the data is the
        // reader's copy, the caller's own.
        return reader_->latest(key.keyImage(), sample) ? typed<T>(sample.data) : nullptr;
    }
    bool readInstanceValue(const T& key, T& output) override {
        return reader_->assignLatest(key.keyImage(), output);
    }
    std::shared_ptr<LoanedDataEntity<T>> loanedRead() override {
        Sample sample;
        // The loan wraps the very sample the reader kept, which the reader then replaces with a
        // copy. Null when there was nothing to lend.
        return reader_->lendOne(sample) ? std::make_shared<LoanImpl<T>>(typed<T>(sample.data)) : nullptr;
    }
    std::shared_ptr<LoanedDataEntity<T>> loanedReadInstance(T& key) override {
        Sample sample;
        return reader_->lendLatest(key.keyImage(), sample) ? std::make_shared<LoanImpl<T>>(typed<T>(sample.data))
                                                            : nullptr;
    }
    std::size_t readDataEvents(const DataEventFilter<T>& filter, std::vector<std::shared_ptr<DataEvent<T>>>& events,
                               unsigned long count, const std::chrono::milliseconds& timeout) override {
        auto taken = reader_->takeMatching(toFilter(filter), count, timeout);
        // Appends without clearing `events`. The count returned includes samples without valid
        // data, whose events report hasValidData false.
        for (auto& sample : taken) events.push_back(std::make_shared<DataEventImpl<T>>(sample, typed<T>(sample.data)));
        return taken.size();
    }
    std::unique_ptr<Subscription> subscribe(const DataEventFilter<T>& filter,
                                            typename Subscriber<T>::Handler handler) override {
        // Takes what the handler holds before the handler is moved into the delivery, which would
        // leave it empty.
        auto held = heldBy(handler);
        return attach(filter, eventDelivery(std::move(handler)), false, std::move(held));
    }
    unsigned long poll(unsigned long count, const std::chrono::milliseconds& timeout) override {
        return reader_->poll(count, timeout);
    }
    std::unique_ptr<Subscription> subscribeAsync(const DataEventFilter<T>& filter,
                                                 typename Subscriber<T>::Handler handler) override {
        auto held = heldBy(handler);
        return attach(filter, eventDelivery(std::move(handler)), true, std::move(held));
    }
    std::unique_ptr<Subscription> subscribeAsyncNotifier(const DataEventFilter<T>& filter,
                                                         typename Subscriber<T>::Notifier notifier) override {
        // Held weakly, so a subscription never keeps the subscriber alive. The notifier is told
        // only that something matched, and is given the subscriber, not the sample.
        std::weak_ptr<Subscriber<T>> weak = this->weak_from_this();
        auto held = heldBy(notifier);
        return attach(filter,
                      [weak, notifier = std::move(notifier)](const Sample&) {
                          if (auto subscriber = weak.lock()) notifier(*subscriber);
                      },
                      true, std::move(held));
    }

private:
    // A delivery reaches the subscriber only while someone still owns it.
    SubscriptionCore::Deliver eventDelivery(typename Subscriber<T>::Handler handler) {
        // If the subscriber is not owned by a shared_ptr, this weak pointer is empty and every
        // delivery returns at once.
        std::weak_ptr<Subscriber<T>> weak = this->weak_from_this();
        return [weak, handler = std::move(handler)](const Sample& sample) {
            auto subscriber = weak.lock();
            if (!subscriber) return;
            // Each delivery builds a fresh event with its own clone of the data. An exception from
            // the handler is not caught here and passes to whoever delivers.
            auto event = std::make_shared<DataEventImpl<T>>(sample, ownSample<T>(sample.data));
            handler(*subscriber, *event);
        };
    }
    std::unique_ptr<Subscription> attach(const DataEventFilter<T>& filter, SubscriptionCore::Deliver deliver,
                                         bool async, std::shared_ptr<const Held> held) {
        // The reader keeps the core it returns, while the SubscriptionImpl keeps the reader only
        // weakly. Destroying the subscription is what takes the core out again.
        auto core = reader_->subscribe(toFilter(filter), std::move(deliver), async);
        return std::make_unique<SubscriptionImpl>(reader_, std::move(core), std::move(held));
    }

    std::shared_ptr<Reader> reader_;
    const TypeSupport& support_;
};

template <class T>
class MrvSubscriberImpl final : public MrvSubscriber<T> {
public:
    explicit MrvSubscriberImpl(std::shared_ptr<Reader> reader) : reader_(std::move(reader)) {}
    ~MrvSubscriberImpl() override {
        // Same rule as SubscriberImpl: an inherited reader is abandoned, never destroyed in the
        // forked child.
        if (reader_->inherited()) runtime::abandon(std::move(reader_));
    }
    void close() override { reader_->close(); }
    std::vector<std::shared_ptr<T>> readMostRecent(const std::chrono::milliseconds& timeout) override {
        std::vector<std::shared_ptr<T>> out;
        // Every sample returned is passed on, including any whose valid flag is false. Each entry
        // is null when the data is missing or not a T.
        for (auto& sample : reader_->mostRecent(timeout)) out.push_back(typed<T>(sample.data));
        return out;
    }

private:
    std::shared_ptr<Reader> reader_;
};

}  // namespace detail
}  // namespace ps
}  // namespace pux
}  // namespace orv
