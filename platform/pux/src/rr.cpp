// Request/reply in one process: servers run their services on their own worker threads, clients
// reach a service at "<server URI>/<service name>". A request that finds no service waits for
// one until its reply time has passed, as a client of a real middleware waits for discovery.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <deque>
#include <set>
#include <thread>

#include "deadline.hpp"
#include "registry.hpp"

#include "orv/pux/Pux.hpp"
#include "orv/pux/PuxException.hpp"
#include "orv/pux/Runtime.hpp"
#include "orv/pux/rr/Client.hpp"
#include "orv/pux/rr/Server.hpp"
#include "orv/pux/rr/qos.hpp"

namespace orv {
namespace pux {
namespace rr {

using Clock = std::chrono::steady_clock;

namespace {

// A client without a reply-time QoS gives up after this long.
constexpr std::chrono::milliseconds defaultReplyTime{10000};
// How many requests one server runs at the same time.
constexpr std::size_t serverThreads = 4;

// Jobs run on up to `size` middleware threads, started as work arrives; with one thread, in
// the order posted. A job runs, then makes its delivery (what it returns): between the two its
// thread counts as free, so a job posted in answer to the delivery waits for that thread
// instead of waking another. Otherwise a new job wakes the thread that went idle last, the
// most likely to run on a warm processor, and another thread starts only when none is idle.
// Each job has a cancel action, run instead of the job when the pool is closed or the
// middleware shuts down before the job started.
class Workers {
public:
    struct Job {
        std::function<Delivery()> run;
        std::function<void()> cancel;
    };

    Workers(std::size_t size, const char* where) : state_(std::make_shared<State>()), size_(size), where_(where) {}

    // False when the pool no longer takes jobs; the job is then left to the caller.
    bool post(Job& job) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (state_->closed || runtime::stopping()) return false;
        state_->jobs.push_back(std::move(job));
        if (state_->delivering >= state_->jobs.size()) return true;
        if (!state_->idle.empty()) {
            std::shared_ptr<Sleeper> sleeper = std::move(state_->idle.back());
            state_->idle.pop_back();
            sleeper->woken = true;
            lock.unlock();
            sleeper->wake.notify_one();  // after the lock: the woken thread need not wait for it
            return true;
        }
        if (state_->threads == size_) return true;
        ++state_->threads;
        lock.unlock();
        if (!runtime::spawn([state = state_, where = where_] { serve(*state, where); })) {
            lock.lock();
            --state_->threads;
        }
        return true;
    }

    // Stops taking jobs and cancels those not started, on the calling thread.
    void close() {
        std::deque<Job> left;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->closed = true;
            left.swap(state_->jobs);
            for (auto& sleeper : state_->idle) {
                sleeper->woken = true;
                sleeper->wake.notify_one();
            }
            state_->idle.clear();
        }
        cancel(left);
    }

private:
    struct Sleeper {
        std::condition_variable wake;
        bool woken = false;
    };
    struct State {
        std::mutex mutex;
        std::deque<Job> jobs;
        std::vector<std::shared_ptr<Sleeper>> idle;  // the last to go idle at the back
        bool closed = false;
        std::size_t threads = 0, delivering = 0;
    };

    static void cancel(std::deque<Job>& jobs) {
        for (auto& job : jobs) {
            try {
                if (job.cancel) job.cancel();
            } catch (...) {
                runtime::reportError(std::current_exception(), "request cancellation");
            }
        }
        jobs.clear();
    }

    static void serve(State& state, const char* where) {
        auto me = std::make_shared<Sleeper>();
        std::unique_lock<std::mutex> lock(state.mutex);
        while (!state.closed && !runtime::stopping()) {
            if (state.jobs.empty()) {
                me->woken = false;
                state.idle.push_back(me);
                me->wake.wait_for(lock, runtime::pollInterval, [&] { return me->woken; });
                if (!me->woken) state.idle.erase(std::find(state.idle.begin(), state.idle.end(), me));
                continue;
            }
            Job job = std::move(state.jobs.front());
            state.jobs.pop_front();
            lock.unlock();
            Delivery delivery;
            {
                // The host's lock, where it has one, is held from the check to the job's end: a
                // pool that its owner closed meanwhile (under that lock) starts no job after it.
                runtime::GateScope gate;
                lock.lock();
                const bool closed = state.closed;
                lock.unlock();
                if (closed || !gate.open()) {
                    std::deque<Job> cancelled;
                    cancelled.push_back(std::move(job));
                    cancel(cancelled);
                } else {
                    try {
                        delivery = job.run();
                    } catch (...) {
                        runtime::reportError(std::current_exception(), where);
                    }
                }
                // A job that forked leaves the child here: the pool, the job's call and the
                // delivery are the parent's, and so are the locks they take.
                if (runtime::carriedAcrossFork()) {
                    runtime::abandon(std::move(job));
                    runtime::abandon(std::move(delivery));
                    return;
                }
            }
            const bool delivering = static_cast<bool>(delivery);
            if (delivering) {
                lock.lock();
                ++state.delivering;
                lock.unlock();
                try {
                    delivery();
                } catch (...) {
                    runtime::reportError(std::current_exception(), where);
                }
            }
            job = Job{};  // what the job holds goes before the lock is taken again
            delivery = nullptr;
            if (runtime::carriedAcrossFork()) return;  // letting go of it ran Python code that forked
            lock.lock();
            if (delivering) --state.delivering;
        }
        std::deque<Job> left;
        if (runtime::stopping()) left.swap(state.jobs);
        --state.threads;
        lock.unlock();
        cancel(left);
    }

    std::shared_ptr<State> state_;
    std::size_t size_;
    const char* where_;
};

}  // namespace

// The deadlines of calls under way, on one middleware thread. A call leaves when it completes;
// at its deadline it fails (a call without limit, timing::noLimit, never does); when the
// middleware shuts down every call left fails.
class Deadlines : public std::enable_shared_from_this<Deadlines> {
    using Key = std::pair<Clock::time_point, std::uint64_t>;

public:
    void arm(const std::shared_ptr<CallBase>& call, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (runtime::stopping()) throw PuxError("the middleware is shutting down");
        Key key{deadline, next_++};
        std::weak_ptr<Deadlines> self = shared_from_this();
        calls_.emplace(key, call);
        if (!call->keptBy(call->deadline_, [self, key] {
                if (auto deadlines = self.lock()) deadlines->disarm(key);
            })) {
            calls_.erase(key);  // completed before it was armed
            return;
        }
        bool earliest = deadline < wakeAt_;  // the watch must wake sooner than it planned
        if (!running_) {
            running_ = true;
            lock.unlock();
            if (!runtime::spawn([self = shared_from_this()] { self->watch(); })) {
                lock.lock();
                running_ = false;
                calls_.erase(key);
                throw PuxError("the middleware is shutting down");
            }
        } else if (earliest) {
            lock.unlock();
            wake_.notify_one();
        }
    }

private:
    void disarm(const Key& key) {
        std::shared_ptr<CallBase> call;  // released after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = calls_.find(key);
        if (it == calls_.end()) return;
        call = std::move(it->second);
        calls_.erase(it);
    }

    void watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!runtime::stopping()) {
            wakeAt_ = Clock::now() + runtime::pollInterval;
            if (!calls_.empty()) wakeAt_ = std::min(wakeAt_, calls_.begin()->first.first);
            wake_.wait_until(lock, wakeAt_);
            std::vector<std::shared_ptr<CallBase>> expired;
            Clock::time_point now = Clock::now();
            while (!calls_.empty() && calls_.begin()->first.first <= now) {
                expired.push_back(std::move(calls_.begin()->second));
                calls_.erase(calls_.begin());
            }
            if (expired.empty()) continue;
            lock.unlock();
            for (auto& call : expired) call->expire();
            expired.clear();
            if (runtime::carriedAcrossFork()) return;  // what a call let go of ran Python code that forked
            lock.lock();
        }
        std::map<Key, std::shared_ptr<CallBase>> left;
        left.swap(calls_);
        running_ = false;
        lock.unlock();
        for (auto& entry : left)
            entry.second->fail(std::make_exception_ptr(PuxError("the middleware shut down before the reply came")));
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<Key, std::shared_ptr<CallBase>> calls_;
    std::uint64_t next_ = 0;
    bool running_ = false;
    Clock::time_point wakeAt_ = Clock::time_point::min();
};

namespace {

struct Request {
    std::function<Delivery(RrEntity&)> run;
    std::shared_ptr<CallBase> call;
};

}  // namespace

// Where the services of one middleware instance are, who waits for them, and who listens.
class Directory : public std::enable_shared_from_this<Directory> {
public:
    Directory() : deadlines_(std::make_shared<Deadlines>()), notices_(1, "connection listener") {}

    Deadlines& deadlines() { return *deadlines_; }

    void addServer(const std::string& uri) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!servers_.insert(uri).second) throw PuxError("a server already serves " + uri);
    }
    void removeServer(const std::string& uri) {
        std::lock_guard<std::mutex> lock(mutex_);
        servers_.erase(uri);
    }

    void addService(const std::string& uri, Workers workers, std::shared_ptr<RrEntity> entity) {
        std::vector<Request> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (services_.count(uri)) throw PuxError("a service is already registered at " + uri);
            services_.emplace(uri, Service{workers, entity});
            auto it = waiting_.find(uri);
            if (it != waiting_.end()) {
                waiting.swap(it->second);
                waiting_.erase(it);
            }
        }
        announce(uri, true);
        for (auto& request : waiting) dispatch(workers, entity, request);
    }

    // Withdraws the services; their entities are released by the caller's scope.
    std::vector<std::shared_ptr<RrEntity>> removeServices(const std::vector<std::string>& uris) {
        std::vector<std::shared_ptr<RrEntity>> entities;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& uri : uris) {
                auto it = services_.find(uri);
                if (it == services_.end()) continue;
                entities.push_back(std::move(it->second.entity));
                services_.erase(it);
            }
        }
        for (const auto& uri : uris) announce(uri, false);
        return entities;
    }

    bool isUp(const std::string& uri) {
        std::lock_guard<std::mutex> lock(mutex_);
        return services_.count(uri) != 0;
    }

    void route(const std::string& uri, Request& request) {
        Request ended;  // released after the lock
        std::unique_lock<std::mutex> lock(mutex_);
        auto it = services_.find(uri);
        if (it == services_.end()) {
            // The request waits for its service until it ends (its reply time passes), and then
            // leaves nothing behind.
            std::weak_ptr<Directory> self = weak_from_this();
            CallBase* call = request.call.get();
            waiting_[uri].push_back(std::move(request));
            if (!call->keptBy(call->waiting_, [self, uri, call] {
                    if (auto directory = self.lock()) directory->stopWaiting(uri, call);
                }))
                ended = leave(uri, call);  // its reply time passed already
            return;
        }
        Service service = it->second;
        lock.unlock();
        dispatch(service.workers, service.entity, request);
    }

    void attach(const std::shared_ptr<Channel>& channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto& list = channels_[channel->address()];
        list.erase(std::remove_if(list.begin(), list.end(), [](const std::weak_ptr<Channel>& c) { return c.expired(); }),
                   list.end());
        list.push_back(channel);
    }
    void detach(const Channel* channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = channels_.find(channel->address());
        if (it == channels_.end()) return;
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [channel](const std::weak_ptr<Channel>& c) {
                                      auto held = c.lock();
                                      return !held || held.get() == channel;
                                  }),
                   list.end());
        if (list.empty()) channels_.erase(it);
    }

    // Runs `notice` on the notification thread (in order with every other notice).
    void notify(std::function<void()> notice) {
        Workers::Job job{[notice = std::move(notice)] {
                             notice();
                             return Delivery();
                         },
                         nullptr};
        notices_.post(job);
    }

private:
    struct Service {
        Workers workers;
        std::shared_ptr<RrEntity> entity;
    };

    void stopWaiting(const std::string& uri, const CallBase* call) {
        Request ended;  // released after the lock
        std::lock_guard<std::mutex> lock(mutex_);
        ended = leave(uri, call);
    }
    // Takes the request of `call` out of those waiting at `uri`, if it is there; with mutex_ held.
    Request leave(const std::string& uri, const CallBase* call) {
        Request left;
        auto it = waiting_.find(uri);
        if (it == waiting_.end()) return left;
        auto& queue = it->second;
        auto found = std::find_if(queue.begin(), queue.end(), [call](const Request& r) { return r.call.get() == call; });
        if (found != queue.end()) {
            left = std::move(*found);
            queue.erase(found);
        }
        if (queue.empty()) waiting_.erase(it);
        return left;
    }

    static void dispatch(Workers& workers, const std::shared_ptr<RrEntity>& entity, Request& request) {
        auto call = request.call;
        Workers::Job job{[entity, request = std::move(request)] {
                             return request.call->done() ? Delivery() : request.run(*entity);
                         },
                         [call] {
                             call->fail(std::make_exception_ptr(PuxError("the server closed before answering")));
                         }};
        if (!workers.post(job)) job.cancel();
    }

    void announce(const std::string& uri, bool up) {
        std::vector<std::shared_ptr<Channel>> listening;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = channels_.find(uri);
            if (it == channels_.end()) return;
            for (auto& weak : it->second)
                if (auto channel = weak.lock()) listening.push_back(std::move(channel));
        }
        for (auto& channel : listening) notify([channel, up] { channel->connectionChanged(up); });
    }

    std::shared_ptr<Deadlines> deadlines_;
    Workers notices_;
    std::mutex mutex_;
    std::set<std::string> servers_;
    std::map<std::string, Service> services_;
    std::map<std::string, std::vector<Request>> waiting_;
    std::map<std::string, std::vector<std::weak_ptr<Channel>>> channels_;
};

// ---- clients

Channel::Channel(std::shared_ptr<Pux> pux, std::shared_ptr<Directory> directory, network::uri uri,
                 std::chrono::milliseconds replyTime, std::chrono::milliseconds latency)
    : pux_(std::move(pux)), directory_(std::move(directory)), uri_(std::move(uri)), replyTime_(replyTime),
      latency_(latency) {}

Channel::~Channel() { close(); }

std::shared_ptr<Pux> Channel::getPux() const {
    lineage_.requireOwn("the client");
    simulateLatency();
    return pux_;
}

void Channel::simulateLatency() const { pause(latency_); }

void Channel::requireOpen() const {
    if (closed_) throw PuxError("the client of " + uri_.string() + " is closed");
}

void Channel::close() {
    if (lineage_.inherited()) return;
    std::map<std::uint64_t, Listener> listeners;  // released after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        closed_ = true;
        listeners.swap(listeners_);
    }
    for (auto& entry : listeners) entry.second->end();
    directory_->detach(this);
    simulateLatency();
}

void Channel::send(std::function<Delivery(RrEntity&)> run, std::shared_ptr<CallBase> call) {
    lineage_.requireOwn("the client");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requireOpen();
    }
    simulateLatency();
    directory_->deadlines().arm(call, timing::deadlineAfter(replyTime_));
    Request request{std::move(run), std::move(call)};
    directory_->route(uri_.string(), request);
}

boost::future<void> Channel::asyncConnect() {
    lineage_.requireOwn("the client");
    simulateLatency();
    auto pending = std::make_shared<PendingCall<void>>(
        "no service at " + uri_.string() + " within " + std::to_string(replyTime_.count()) + " ms", false);
    boost::future<void> connected = pending->future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requireOpen();
        connecting_.erase(std::remove_if(connecting_.begin(), connecting_.end(),
                                         [](const std::shared_ptr<PendingCall<void>>& c) { return c->done(); }),
                          connecting_.end());
        connecting_.push_back(pending);
    }
    directory_->deadlines().arm(pending, timing::deadlineAfter(replyTime_));
    if (directory_->isUp(uri_.string())) completeConnects();
    return connected;
}

void Channel::completeConnects() {
    std::vector<std::shared_ptr<PendingCall<void>>> connecting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connecting.swap(connecting_);
    }
    for (auto& pending : connecting) pending->complete();
}

ListenerRegistration Channel::registerConnectionListener(std::function<void(bool)> listener) {
    lineage_.requireOwn("the client");
    simulateLatency();
    auto entry = std::make_shared<ListenerEntry>(std::move(listener));
    std::uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requireOpen();
        id = nextListener_++;
        listeners_.emplace(id, entry);
    }
    std::weak_ptr<Channel> self = shared_from_this();
    // A listener registered while the service is reachable is told so.
    directory_->notify([self, entry] {
        auto channel = self.lock();
        if (channel && channel->directory_->isUp(channel->address())) channel->tell(*entry, true);
    });
    // The registration shows what the listener holds while it is registered (see Held.hpp).
    return ListenerRegistration(HoldingFunction<void()>(
        [self, id, entry, lineage = runtime::Lineage()] {
            if (lineage.inherited()) return;  // the parent's: nothing of it is touched
            entry->end();
            auto channel = self.lock();
            if (!channel) return;
            Listener ended;  // released after the lock
            std::lock_guard<std::mutex> lock(channel->mutex_);
            auto it = channel->listeners_.find(id);
            if (it == channel->listeners_.end()) return;
            ended = std::move(it->second);
            channel->listeners_.erase(it);
        },
        entry));
}

void Channel::tell(ListenerEntry& listener, bool up) {
    // The host's lock, where it has one, is held from the check to the call: a registration that
    // ended meanwhile (under that lock) is never called.
    runtime::GateScope gate;
    if (!gate.open()) return;
    std::function<void(bool)> function = listener.current();
    if (!function || listener.told == static_cast<int>(up) || (listener.told < 0 && !up)) return;
    listener.told = up;
    try {
        function(up);
    } catch (...) {
        runtime::reportError(std::current_exception(), "connection listener");
    }
}

void Channel::connectionChanged(bool up) {
    if (up) completeConnects();
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : listeners_) listeners.push_back(entry.second);
    }
    for (auto& listener : listeners) {
        tell(*listener, up);
        if (runtime::carriedAcrossFork()) return;  // the listener forked: the rest are the parent's
    }
}

// ---- servers

namespace {

class ServerImpl final : public Server, public std::enable_shared_from_this<ServerImpl> {
public:
    using Recorder = std::function<void(Pux::Creation)>;

    ServerImpl(Recorder record, std::shared_ptr<Directory> directory, network::uri uri,
               std::chrono::milliseconds latency)
        : record_(std::move(record)), directory_(std::move(directory)), uri_(std::move(uri)), base_(uri_.string()),
          latency_(latency), workers_(serverThreads, "service") {
        while (!base_.empty() && base_.back() == '/') base_.pop_back();
        directory_->addServer(base_);
    }
    ~ServerImpl() override { close(); }

    void registerService(const std::string& name, std::shared_ptr<RrEntity> entity, const std::string& libraryName,
                         const std::string& typeName) override {
        lineage_.requireOwn("the server");
        pause(latency_);
        if (!entity) throw PuxError("no service entity given for '" + name + "'");
        if (name.empty() || name.find('/') != std::string::npos)
            throw PuxError("'" + name + "' is not a service name (one path segment, not empty)");
        std::string address = base_ + "/" + name;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) throw PuxError("the server for " + base_ + " is closed");
            addresses_.push_back(address);
            entities_.push_back(entity);
        }
        try {
            directory_->addService(address, workers_, std::move(entity));
        } catch (...) {
            std::shared_ptr<RrEntity> refused;  // released after the lock
            std::lock_guard<std::mutex> lock(mutex_);
            addresses_.pop_back();
            refused = std::move(entities_.back());
            entities_.pop_back();
            throw;
        }
        record_({"service", libraryName, typeName, address, {}});
    }

    // Closing a server made before a fork does nothing in the child: its services are the parent's.
    void close() override {
        if (lineage_.inherited()) return;
        std::vector<std::string> addresses;
        std::vector<std::shared_ptr<RrEntity>> served;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            closed_ = true;
            addresses.swap(addresses_);
            served.swap(entities_);
        }
        auto entities = directory_->removeServices(addresses);
        directory_->removeServer(base_);
        workers_.close();
    }

    const network::uri& uri() const override {
        lineage_.requireOwn("the server");
        return uri_;
    }

    int visitHeld(HeldVisitor visit, void* context) const override {
        if (lineage_.inherited()) return 0;  // the parent's: nothing of it is touched
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entity : entities_)
            if (const auto* held = dynamic_cast<const Held*>(entity.get()))
                if (int result = visit(*held, context)) return result;
        return 0;
    }

private:
    runtime::Lineage lineage_;
    Recorder record_;
    std::shared_ptr<Directory> directory_;
    network::uri uri_;
    std::string base_;
    std::chrono::milliseconds latency_;
    Workers workers_;
    mutable std::mutex mutex_;
    bool closed_ = false;
    std::vector<std::string> addresses_;
    std::vector<std::shared_ptr<RrEntity>> entities_;  // served until closed
};

}  // namespace

void registerClientSupport(const ClientSupport& support) { Registry<ClientSupport>::add(support); }

const ClientSupport* findClientSupport(const std::string& libraryName, const std::string& typeName) {
    return Registry<ClientSupport>::find(libraryName, typeName);
}

}  // namespace rr

// ---- the middleware instance's request/reply operations

std::shared_ptr<rr::Directory> Pux::rrDirectory() {
    requireOwn();
    std::call_once(rrDirectoryOnce_, [this] { rrDirectory_ = std::make_shared<rr::Directory>(); });
    return rrDirectory_;
}

std::unique_ptr<rr::ClientRrEntity> Pux::createClient(const std::string& libraryName, const std::string& typeName,
                                                      const network::uri& uri,
                                                      const std::vector<std::shared_ptr<rr::qos::QoS>>& qos,
                                                      const Properties& properties) {
    requireOwn();
    record({"client", libraryName, typeName, uri.string(), properties});
    std::chrono::milliseconds latency = latencyOf(properties);
    pause(latency);
    if (!makes(properties)) return nullptr;
    // A URI that names no service (no path) gives no client, nor does an interface no library offers.
    if (uri.path().empty() || uri.path() == "/") return nullptr;
    const rr::ClientSupport* support = rr::findClientSupport(libraryName, typeName);
    if (!support) return nullptr;
    std::chrono::milliseconds replyTime = rr::defaultReplyTime;
    for (const auto& q : qos)
        if (auto* reply = dynamic_cast<const rr::qos::ReplyTime*>(q.get())) replyTime = reply->time;
    auto channel = std::make_shared<rr::Channel>(shared_from_this(), rrDirectory(), uri, replyTime, latency);
    rrDirectory()->attach(channel);
    return std::unique_ptr<rr::ClientRrEntity>(support->createClient(std::move(channel)));
}

std::shared_ptr<rr::Server> Pux::createServer(const network::uri& uri) {
    requireOwn();
    std::chrono::milliseconds latency = latencyOf(getDefaultProperties());
    // The server records in this instance's log, which it keeps alive.
    std::shared_ptr<Pux> self = shared_from_this();
    auto recorder = [self](Creation creation) { self->record(std::move(creation)); };
    return std::make_shared<rr::ServerImpl>(recorder, rrDirectory(), uri, latency);
}

}  // namespace pux
}  // namespace orv
