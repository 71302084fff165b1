// The registration of a connection listener: destroying it ends the registration.
#pragma once
#include <functional>
#include <utility>

#include "orv/pux/Held.hpp"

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

    // Visits what the listener holds (see Held.hpp): the middleware makes the end action a
    // HoldingFunction that holds what the listener does.
    int visitHeld(HeldVisitor visit, void* context) const {
        std::shared_ptr<const Held> held = heldBy(end_);
        return held ? visit(*held, context) : 0;
    }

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
