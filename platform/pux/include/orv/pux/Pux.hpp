// A middleware instance. The stand-in runs every instance in this process: endpoints created
// through one instance for the same URI and type exchange samples on the instance's threads.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/uri.hpp"
#include "orv/pux/Properties.hpp"

namespace orv {
namespace pux {

namespace ps {
class DataEntityBase;
}

class Pux : public std::enable_shared_from_this<Pux> {
public:
    explicit Pux(std::string name);
    virtual ~Pux();
    Pux(const Pux&) = delete;
    Pux& operator=(const Pux&) = delete;

    const std::string& name() const { return name_; }

    virtual Properties getDefaultProperties();
    void setDefaultProperty(const std::string& key, const std::string& value);

    // A new default instance of the named type, owned by the caller; nullptr for an unknown type.
    virtual ps::DataEntityBase* createDataEntity(const std::string& libraryName, const std::string& typeName);

    // Every creation made through this instance, newest last (at most the last 64): what a
    // middleware operator would read in its log, and what tests read to see what was asked.
    struct Creation {
        std::string kind, libraryName, typeName, uri;
        Properties properties;
    };
    std::vector<Creation> creations() const;

protected:
    void record(Creation creation);

private:
    std::string name_;
    mutable std::mutex mutex_;
    Properties defaults_;
    std::vector<Creation> creations_;
};

}  // namespace pux
}  // namespace orv
