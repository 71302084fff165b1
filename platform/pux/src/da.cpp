#include <map>
#include <mutex>
#include <utility>

#include "orv/pux/Pux.hpp"
#include "orv/pux/Runtime.hpp"
#include "orv/pux/TypeSupport.hpp"
#include "orv/pux/ps/DataEntity.hpp"
#include "orv/pux/ps/detail/Core.hpp"
#include "orv/pux/rr/da/DataAccess.hpp"

namespace orv {
namespace pux {

namespace {

struct Stored {
    std::shared_ptr<ps::DataEntityBase> entity;
    double timestamp;
};

// One store per URI; its entries are keyed by type and key.
class Store {
public:
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Stored> entries;
};

// The stores of every instance, by instance and URI.
struct Stores {
    Stores() { runtime::holdAcrossFork(mutex); }
    std::mutex mutex;
    std::map<std::pair<const Pux*, std::string>, std::shared_ptr<Store>> byUri;
};
// Never destroyed: a fork may come while the process exits.
Stores& stores = *new Stores;

// A client made before a fork fails in the child: its store's lock may be held by a thread the
// child does not have.
class DataAccessClient final : public rr::da::DataAccessSync {
public:
    DataAccessClient(std::shared_ptr<Pux> pux, std::shared_ptr<Store> store)
        : pux_(std::move(pux)), store_(std::move(store)) {}

    // The store is in this process: always reachable, nothing to connect or to listen for.
    std::shared_ptr<Pux> getPux() const override {
        requireOwn();
        return pux_;
    }
    void close() override {}
    boost::future<void> asyncConnect() override {
        requireOwn();
        return boost::make_ready_future();
    }
    rr::ListenerRegistration registerConnectionListener(std::function<void(bool)>) override {
        requireOwn();
        return {};
    }

    ps::DataEntityBase* createDataEntity(const std::string& libraryName, const std::string& typeName) override {
        requireOwn();
        const TypeSupport* support = findTypeSupport(libraryName, typeName);
        return support ? support->createDataEntity() : nullptr;
    }
    bool read(ps::DataEntityBase& entity, rr::da::SampleInfo& info) override {
        requireOwn();
        std::lock_guard<std::mutex> lock(store_->mutex);
        auto it = store_->entries.find(slot(entity));
        info.valid = it != store_->entries.end();
        info.sourceTimestamp = info.valid ? it->second.timestamp : 0.0;
        if (info.valid) entity.assignEntity(*it->second.entity);
        return info.valid;
    }
    bool write(ps::DataEntityBase& entity) override {
        requireOwn();
        Stored copy{entity.cloneEntity(), ps::detail::now()};
        std::lock_guard<std::mutex> lock(store_->mutex);
        auto result = store_->entries.insert_or_assign(slot(entity), std::move(copy));
        return !result.second;
    }

private:
    void requireOwn() const { lineage_.requireOwn("the data-access client"); }
    static std::pair<std::string, std::string> slot(const ps::DataEntityBase& entity) {
        return {entity.typeSupport().typeName(), entity.keyImage()};
    }
    runtime::Lineage lineage_;
    std::shared_ptr<Pux> pux_;
    std::shared_ptr<Store> store_;
};

}  // namespace

std::shared_ptr<rr::da::DataAccessSync> Pux::createDataAccess(const network::uri& uri) {
    requireOwn();
    record({"dataaccess", "", "", uri.string(), {}});
    std::shared_ptr<Store> store;
    {
        std::lock_guard<std::mutex> lock(stores.mutex);
        auto& slot = stores.byUri[{this, uri.string()}];
        if (!slot) slot = std::make_shared<Store>();
        store = slot;
    }
    return std::make_shared<DataAccessClient>(shared_from_this(), std::move(store));
}

}  // namespace pux
}  // namespace orv
