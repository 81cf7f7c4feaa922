/*
 * Splits an absolute URL into the pieces a connection needs, and tells a literal IP address from a
 * name. parse() checks scheme, authority, host and port in turn and gives up at the first that
 * does not fit, so a caller gets a complete address or none. isIpAddress() relies on the host
 * being stored without brackets.
 */
#include "Platform/Network/ServerAddress.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace wistrel {

bool ServerAddress::isIpAddress() const {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    return !ec;
}

std::optional<ServerAddress> ServerAddress::parse(std::string_view url) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& u = *parsed;
    ServerAddress address;
    const std::string scheme = u.scheme();
    std::string defaultPort;
    if (scheme == "https" || scheme == "wss") {
        address.secure = true;
        defaultPort = "443";
    } else if (scheme == "http" || scheme == "ws") {
        defaultPort = "80";
    } else {
        return std::nullopt;
    }
    if (!u.has_authority() || u.has_userinfo()) return std::nullopt;
    address.host = u.encoded_host_address().decode();
    if (address.host.empty()) return std::nullopt;
    // A name with an empty label ("a..b", ".a") names no host.
    if (u.host_type() == boost::urls::host_type::name &&
        (address.host.front() == '.' || address.host.find("..") != std::string::npos)) {
        return std::nullopt;
    }
    if (u.has_port()) {
        // port_number() is also 0 for a number beyond 16 bits, so ":70000" is refused just like
        // ":0".
        if (u.port().empty() || u.port_number() == 0) return std::nullopt;
        address.port = std::to_string(u.port_number());
    } else {
        address.port = defaultPort;
    }
    address.hostHeader = std::string(u.encoded_host());
    if (address.port != defaultPort) address.hostHeader += ":" + address.port;
    address.target = std::string(u.encoded_target());
    // A query without a path, "?x=1", becomes "/?x=1".
    if (address.target.empty() || address.target.front() != '/') address.target.insert(0, "/");
    return address;
}

}  // namespace wistrel
