// network::uri: a small immutable URI value, parsed and checked on construction.
#pragma once
#include <stdexcept>
#include <string>

namespace network {

class uri_syntax_error : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class uri {
public:
    // Throws uri_syntax_error for text that is not an absolute URI (a scheme is required).
    explicit uri(const std::string& text);

    const std::string& string() const noexcept { return text_; }
    const std::string& scheme() const noexcept { return scheme_; }
    const std::string& host() const noexcept { return host_; }
    const std::string& port() const noexcept { return port_; }
    const std::string& path() const noexcept { return path_; }

    bool operator==(const uri& other) const noexcept { return text_ == other.text_; }
    bool operator!=(const uri& other) const noexcept { return !(*this == other); }

private:
    std::string text_, scheme_, host_, port_, path_;
};

}  // namespace network
