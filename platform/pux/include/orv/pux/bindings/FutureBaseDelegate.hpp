// The interface of the Python side's holders of middleware futures (FutureDelegate.hpp). Apart
// from the holders themselves, so that the middleware library, which knows nothing of Python,
// can define what they ask of it.
#pragma once
#include <chrono>

#include <boost/thread/futures/future_status.hpp>

namespace orv {
namespace pux {
namespace bindings {

class FutureBaseDelegate {
public:
    virtual bool valid() = 0;
    virtual void wait() const = 0;
    virtual boost::future_status wait_for(const std::chrono::milliseconds& timeout) = 0;
    virtual ~FutureBaseDelegate() = default;

protected:
    // The middleware counts process generations: a forked child is one generation on from its
    // parent. A holder keeps the generation it was made in.
    static unsigned generation() noexcept;
    // Throws PuxError in a forked child for a holder made before the fork.
    static void requireOwn(unsigned madeIn);
};

}  // namespace bindings
}  // namespace pux
}  // namespace orv
