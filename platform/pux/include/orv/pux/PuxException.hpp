// Exceptions of the middleware.
#pragma once
#include <stdexcept>
#include <string>

namespace orv {
namespace pux {

// The middleware's exception base; interface exceptions derive from it. Its own message is empty.
class PuxException : public std::runtime_error {
public:
    PuxException() : std::runtime_error("") {}
};

// An error of the middleware itself, with a message saying what went wrong.
class PuxError : public PuxException {
public:
    explicit PuxError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// A wait that ran out: a reply that did not come, a publish that could not be queued in time.
class TimeoutException : public PuxError {
public:
    using PuxError::PuxError;
};

}  // namespace pux
}  // namespace orv
