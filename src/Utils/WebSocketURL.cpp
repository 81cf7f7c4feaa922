/*
 * Splits an address at its first "://", checks the scheme, then separates authority and path and
 * checks host and port. withQuery() joins the kept parts with new items, so the query and fragment
 * of the parsed text are dropped. Percent-encoding applies to the new items only; authority and
 * path go back as they were written.
 */
#include "Utils/WebSocketURL.h"

#include <algorithm>
#include <cctype>

#include "Utils/PortNumber.h"

namespace wistrel {

std::optional<WebSocketURL> WebSocketURL::parse(std::string_view text) {
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    WebSocketURL url;
    url.scheme = std::string(text.substr(0, schemeEnd));
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (url.scheme != "ws" && url.scheme != "wss") return std::nullopt;

    const std::string_view rest = text.substr(schemeEnd + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    url.authority = std::string(rest.substr(0, authorityEnd));
    if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
        const std::string_view tail = rest.substr(authorityEnd);
        url.path = std::string(tail.substr(0, tail.find_first_of("?#")));
    }
    const bool printable = std::all_of(url.authority.begin(), url.authority.end(),
                                       [](unsigned char c) { return c > 0x20 && c < 0x7F; });
    // The test for an empty authority must come before host.front() below.
    if (url.authority.empty() || !printable || url.authority.find('@') != std::string::npos) return std::nullopt;

    // A view into url.authority, which must stay unchanged until the host is copied out.
    std::string_view host = url.authority;
    std::optional<std::string_view> port;
    if (host.front() == '[') {
        // The colons inside an IPv6 address are no port separators, so the brackets are handled
        // first: "[::1]:8080" gives host "::1" and port "8080".
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view after = host.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
        host = host.substr(1, close - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    // A colon with nothing after it leaves an empty port, which parsePortNumber() refuses.
    if (host.empty() || (port && !parsePortNumber(*port))) return std::nullopt;
    url.host = std::string(host);
    return url;
}

std::string WebSocketURL::withQuery(const std::vector<std::pair<std::string, std::string>>& items) const {
    std::string text = scheme + "://" + authority + path;
    // Written only before an item, so an empty list adds no question mark.
    char separator = '?';
    for (const auto& [name, value] : items) {
        text += separator;
        text += percentEncoded(name);
        text += '=';
        text += percentEncoded(value);
        separator = '&';
    }
    return text;
}

std::string percentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    // Unsigned, so that the shift below yields an index from 0 to 15 for bytes above 0x7F: 0xC3
    // becomes "%C3".
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace wistrel
