// Quality of service for request/reply clients.
#pragma once
#include <chrono>
#include <memory>
#include <vector>

namespace orv {
namespace pux {
namespace rr {
namespace qos {

class QoS {
public:
    virtual ~QoS() = default;
};

// How long a client waits for a reply before the call fails.
class ReplyTime : public QoS {
public:
    explicit ReplyTime(std::chrono::milliseconds time) : time(time) {}
    std::chrono::milliseconds time;
};

using QoSList = std::vector<std::shared_ptr<QoS>>;

}  // namespace qos
}  // namespace rr
}  // namespace pux
}  // namespace orv
