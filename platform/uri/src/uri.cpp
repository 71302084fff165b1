/*
 * Builds a URI by parsing the text with uriparser and copying its parts out, accepting only whole,
 * absolute URIs.
 */
#include "network/uri.hpp"

#include <uriparser/Uri.h>

namespace network {
namespace {

std::string part(const UriTextRangeA& r) {
    // A part that uriparser left unset reads as an empty string.
    return (r.first && r.afterLast) ? std::string(r.first, r.afterLast) : std::string();
}

}  // namespace

uri::uri(const std::string& text) : text_(text) {
    UriUriA parsed;
    const char* error = nullptr;
    if (uriParseSingleUriA(&parsed, text_.c_str(), &error) != URI_SUCCESS)
        throw uri_syntax_error("malformed URI: '" + text + "'");
    // uriparser stops at an embedded zero; the whole text must have been read.
    bool whole = text_.find('\0') == std::string::npos;
    scheme_ = part(parsed.scheme);
    host_ = part(parsed.hostText);
    port_ = part(parsed.portText);
    // Each segment gets a leading slash, so the segments x and y give "/x/y".
    for (auto* seg = parsed.pathHead; seg; seg = seg->next) path_ += "/" + part(seg->text);
    // Freed before the last check, so a throw there leaks none of uriparser's memory.
    uriFreeUriMembersA(&parsed);
    if (!whole || scheme_.empty()) throw uri_syntax_error("malformed URI: '" + text + "' (absolute URI expected)");
}

}  // namespace network
