#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wistrel {

// A ws:// or wss:// address taken apart far enough to replace its query.
struct WebSocketURL {
    std::string scheme;     // "ws" or "wss", lower case
    std::string authority;  // host and optional port, as written
    std::string host;       // without port or IPv6 brackets
    std::string path;       // "/..." or empty

    // None unless the text is ws:// or wss:// with a host (no user part).
    static std::optional<WebSocketURL> parse(std::string_view text);

    // scheme://authority/path followed by the query items, each name and value
    // percent-encoded (everything but RFC 3986 unreserved characters).
    std::string withQuery(const std::vector<std::pair<std::string, std::string>>& items) const;
};

// The text with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX.
std::string percentEncoded(std::string_view text);

}  // namespace wistrel
