#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wistrel {

// Where a request goes, read from an absolute http, https, ws or wss URL.
struct ServerAddress {
    bool secure = false;     // https or wss
    std::string host;        // to resolve, for SNI and the certificate check (IPv6 without brackets)
    std::string port;        // explicit, or the scheme's default
    std::string hostHeader;  // host as written, with the port when it is not the default
    std::string target;      // path and query, "/" at least

    bool isIpAddress() const;

    // None for anything but an absolute URL of those schemes with a host and
    // no user information.
    static std::optional<ServerAddress> parse(std::string_view url);
};

}  // namespace wistrel
