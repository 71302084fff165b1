// Quality of service for publishers and subscribers.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace orv {
namespace pux {
namespace ps {
namespace qos {

class QoS {
public:
    virtual ~QoS() = default;
};

// How many samples a subscriber keeps before the oldest is dropped.
class HistoryDepth : public QoS {
public:
    explicit HistoryDepth(std::size_t depth) : depth(depth) {}
    std::size_t depth;
};

using QoSList = std::vector<std::shared_ptr<QoS>>;

}  // namespace qos
}  // namespace ps
}  // namespace pux
}  // namespace orv
