// The registration of a connection listener: destroying it ends the registration.
#pragma once
#include <functional>
#include <utility>

namespace orv {
namespace pux {
namespace rr {

class ListenerRegistration {
public:
    ListenerRegistration() = default;
    explicit ListenerRegistration(std::function<void()> end) : end_(std::move(end)) {}

    // Moving transfers the end action; the source is left without one.
    ListenerRegistration(ListenerRegistration&& other) noexcept : end_(std::move(other.end_)) { other.end_ = nullptr; }
    ListenerRegistration& operator=(ListenerRegistration&& other) noexcept {
        if (this != &other) {
            finish();
            end_ = std::move(other.end_);
            other.end_ = nullptr;
        }
        return *this;
    }
    ListenerRegistration(const ListenerRegistration&) = delete;
    ListenerRegistration& operator=(const ListenerRegistration&) = delete;

    ~ListenerRegistration() { finish(); }

private:
    void finish() noexcept {
        if (!end_) return;
        std::function<void()> end = std::move(end_);
        end_ = nullptr;
        end();
    }

    std::function<void()> end_;
};

}  // namespace rr
}  // namespace pux
}  // namespace orv
