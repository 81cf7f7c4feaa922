/*
 * Checks and normalises the relay base URL, then derives the HTTP and speech socket addresses from
 * the parts it kept. current() takes a copy of the installed override under a mutex, or else reads
 * the setting and passes it through make() on every call, so a changed setting counts from the
 * next call. A configuration handed out earlier is a separate value and keeps its old address and
 * timeouts.
 */
#include "Services/RelayConfiguration.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "Platform/Platform.h"
#include "Utils/PortNumber.h"

namespace wistrel {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool isHostNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// Labels of letters, digits, '-' and '_'; no empty label (a trailing dot
// ends a fully qualified name).
bool isValidHostName(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.front() == '-') return false;
    if (host.find("..") != std::string_view::npos) return false;
    return std::all_of(host.begin(), host.end(), [](char c) { return isHostNameChar(static_cast<unsigned char>(c)); });
}

// The address of "[...]", if it is an IPv6 literal.
std::optional<in6_addr> ipv6Literal(std::string_view host) {
    // The shortest literal is "[::]", four characters; the length check also keeps the substr
    // below in range.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return std::nullopt;
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    if (inet_pton(AF_INET6, inner.c_str(), &address) != 1) return std::nullopt;
    return address;
}

// Plain http carries the bearer tokens in the clear: it is only for a relay on
// this machine. The host must be an address, not a name for a resolver to
// look up: a dotted quad as inet_pton reads it (four parts of 0 to 255, no
// leading zeros) in 127.0.0.0/8, the IPv6 loopback, or exactly "localhost".
bool isLoopbackHost(std::string_view host) {
    if (host == "localhost") return true;
    if (auto v6 = ipv6Literal(host)) return IN6_IS_ADDR_LOOPBACK(&*v6);
    const std::string text(host);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) != 1) return false;
    return (ntohl(v4.s_addr) >> 24) == 127;
}

std::chrono::nanoseconds scale(Duration d, double factor) {
    // The fraction of a nanosecond is cut off, not rounded. 3 s by 0.5 gives 1.5 s.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(d.count()) * factor));
}

struct OverrideSlot {
    std::mutex mutex;
    std::optional<RelayConfiguration> value;
};

OverrideSlot& overrideSlot() {
    // A function-local static is built on first use, and the language makes that safe when several
    // threads arrive together.
    static OverrideSlot slot;
    return slot;
}

}  // namespace

std::string_view relayPath(RelayEndpoint endpoint) {
    switch (endpoint) {
        case RelayEndpoint::registerDevice: return "/api/devices/register";
        case RelayEndpoint::reactivateDevice: return "/api/devices/reactivate";
        case RelayEndpoint::token: return "/api/token";
        case RelayEndpoint::polish: return "/api/polish";
        case RelayEndpoint::enhance: return "/api/enhance";
        case RelayEndpoint::corrections: return "/api/corrections";
        case RelayEndpoint::events: return "/api/events";
    }
    // Reached only by a value outside the enumeration. With no default case above, a compiler can
    // warn when a new endpoint has no path.
    return "";
}

RelayTimeouts RelayTimeouts::scaledBy(double factor) const {
    // t starts with the default timeouts, so a field added to RelayTimeouts must be scaled here
    // too or it silently keeps its default.
    RelayTimeouts t;
    t.registration = scale(registration, factor);
    t.token = scale(token, factor);
    t.polish = scale(polish, factor);
    t.polishOtherModes = scale(polishOtherModes, factor);
    t.correction = scale(correction, factor);
    t.eventUpload = scale(eventUpload, factor);
    t.enhanceStream = scale(enhanceStream, factor);
    t.speechSocketOpen = scale(speechSocketOpen, factor);
    return t;
}

Error RelayConfiguration::invalidBaseURLError() { return Error(kErrorDomain, kInvalidBaseURL, "Invalid relay URL"); }

Result<RelayConfiguration> RelayConfiguration::make(std::string_view baseURL, RelayTimeouts timeouts) {
    // No control character anywhere: a NUL would end the address where it is
    // read as a C string.
    if (std::any_of(baseURL.begin(), baseURL.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return invalidBaseURLError();
    const auto schemeEnd = baseURL.find("://");
    if (schemeEnd == std::string_view::npos) return invalidBaseURLError();
    const std::string scheme = lowered(baseURL.substr(0, schemeEnd));
    if (scheme != "https" && scheme != "http") return invalidBaseURLError();

    std::string_view authority = baseURL.substr(schemeEnd + 3);
    // Only one slash is dropped; a second one stays and is refused by the next check.
    if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);
    // Userinfo, a path, a query or a fragment: none belongs in a base URL.
    if (authority.find_first_of("@/?#\\ ") != std::string_view::npos) return invalidBaseURLError();

    std::string_view host = authority;
    std::optional<int> port;
    const auto colon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    // A colon separates a port only when it follows the closing bracket. In "[::1]" the last colon
    // is at 2 and the bracket at 4, so all of it is host; in "[::1]:8080" the colon at 5 splits
    // off "8080".
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = parsePortNumber(authority.substr(colon + 1));
        if (!port) return invalidBaseURLError();
    }
    // This also stops an IPv6 address without brackets: "::1" was split into host ":" and port
    // text "1", and ":" is no host name character.
    if (!isValidHostName(host) && !ipv6Literal(host)) return invalidBaseURLError();
    if (scheme == "http" && !isLoopbackHost(lowered(host))) return invalidBaseURLError();

    RelayConfiguration config;
    config.secure_ = scheme == "https";
    config.host_ = lowered(host);
    config.port_ = port;
    config.baseURL_ = scheme + "://" + config.host_ + (port ? ":" + std::to_string(*port) : "");
    config.timeouts_ = timeouts;
    return config;
}

Result<RelayConfiguration> RelayConfiguration::current() {
    {
        auto& slot = overrideSlot();
        std::lock_guard lock(slot.mutex);
        // The returned copy is made before the lock is released, so setOverride() cannot change
        // the slot halfway through it.
        if (slot.value) return *slot.value;
    }
    std::optional<std::string> stored;
    if (auto settings = Platform::current().settings) stored = settings->string(kSettingKey);
    // The default replaces only an absent value. A stored but unusable one yields the error, so a
    // mistyped setting does not silently lead to another server.
    return make(stored ? *stored : std::string(WISTREL_DEFAULT_RELAY_URL));
}

void RelayConfiguration::setOverride(std::optional<RelayConfiguration> configuration) {
    auto& slot = overrideSlot();
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(configuration);
}

std::string RelayConfiguration::url(RelayEndpoint endpoint) const {
    return baseURL_ + std::string(relayPath(endpoint));
}

std::string RelayConfiguration::speechSocketURL() const {
    // Built from host and port rather than baseURL_, because the scheme differs.
    return std::string(secure_ ? "wss://" : "ws://") + host_ + (port_ ? ":" + std::to_string(*port_) : "") +
           "/ws/asr";
}

Duration RelayConfiguration::polishTimeout(std::string_view mode) const {
    // The comparison is exact and case-sensitive; an unknown mode gets the shared timeout.
    return mode == "polish" ? timeouts_.polish : timeouts_.polishOtherModes;
}

RelayConfiguration RelayConfiguration::withTimeouts(RelayTimeouts timeouts) const {
    RelayConfiguration copy = *this;
    copy.timeouts_ = timeouts;
    return copy;
}

}  // namespace wistrel
