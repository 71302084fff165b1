// When a wait given in milliseconds ends. The steady clock counts nanoseconds in 64 bits, so a
// timeout that milliseconds hold may lie beyond the clock's last instant (about 106,752 days from
// its start); adding it to "now" would overflow into the past and end the wait at once. Such a
// wait has no limit: nobody can tell it from one that ends after the clock does.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orv {
namespace pux {
namespace timing {

using Clock = std::chrono::steady_clock;

// The deadline of a wait without limit.
constexpr Clock::time_point noLimit = Clock::time_point::max();

// `timeout` after `now`; a timeout of zero or less has already passed, one the clock cannot reach
// gives noLimit.
inline Clock::time_point deadlineAfter(std::chrono::milliseconds timeout, Clock::time_point now = Clock::now()) {
    if (timeout <= std::chrono::milliseconds::zero()) return now;
    // Compared in milliseconds: turning the timeout into the clock's unit is what overflows.
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(noLimit - now)) return noLimit;
    return now + timeout;
}

// Waits on `condition` until `ready()` holds or the deadline passes; returns ready().
template <class Predicate>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, Clock::time_point deadline,
               Predicate ready) {
    if (deadline == noLimit) {
        condition.wait(lock, ready);
        return true;
    }
    return condition.wait_until(lock, deadline, ready);
}

}  // namespace timing
}  // namespace pux
}  // namespace orv
