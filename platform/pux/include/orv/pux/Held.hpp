// What the code of a host language hands to the middleware may hold objects of that language: a
// handler or a listener holds a callable, a service entity an implementation object. A host
// with a garbage collector breaks reference cycles only through what it can see, so each
// middleware handle that owns such things (a subscription, a listener registration, a server)
// tells the host what they hold. The middleware knows nothing of the host: a Held is opaque to
// it, and the host asks for its own interface of one by dynamic_cast.
#pragma once
#include <functional>
#include <memory>
#include <utility>

namespace orv {
namespace pux {

class Held;

// Called with each Held that a handle keeps; a result other than 0 ends the walk and is its result.
using HeldVisitor = int (*)(const Held& held, void* context);

class Held {
public:
    virtual ~Held() = default;
    // A Held of the middleware's own that keeps others shows them here; the host's own say nothing.
    virtual int visitHeld(HeldVisitor, void*) const { return 0; }
};

// A function handed to the middleware together with what it holds. The middleware keeps its
// functions as std::function; heldBy() finds what one holds when its target is a HoldingFunction.
template <class Signature>
class HoldingFunction;

template <class R, class... A>
class HoldingFunction<R(A...)> {
public:
    HoldingFunction(std::function<R(A...)> function, std::shared_ptr<const Held> held)
        : function_(std::move(function)), held_(std::move(held)) {}

    R operator()(A... arguments) const { return function_(std::forward<A>(arguments)...); }
    const std::shared_ptr<const Held>& held() const { return held_; }

private:
    std::function<R(A...)> function_;
    std::shared_ptr<const Held> held_;
};

template <class R, class... A>
std::shared_ptr<const Held> heldBy(const std::function<R(A...)>& function) {
    const auto* holding = function.template target<HoldingFunction<R(A...)>>();
    return holding ? holding->held() : nullptr;
}

}  // namespace pux
}  // namespace orv
