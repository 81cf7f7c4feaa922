#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Executor.h"
#include "Runtime/Result.h"

namespace wistrel {

// The relay server's endpoints under the base URL.
enum class RelayEndpoint { registerDevice, reactivateDevice, token, polish, enhance, corrections, events };

// The path of an endpoint, e.g. "/api/token".
std::string_view relayPath(RelayEndpoint endpoint);

// How long each relay client waits for the server.
struct RelayTimeouts {
    Duration registration = std::chrono::seconds(15);  // register and reactivate
    Duration token = std::chrono::seconds(15);
    Duration polish = std::chrono::seconds(3);             // polish mode "polish"
    Duration polishOtherModes = std::chrono::seconds(5);   // every other polish mode
    Duration correction = std::chrono::seconds(5);
    Duration eventUpload = std::chrono::seconds(30);
    Duration enhanceStream = std::chrono::seconds(60);
    Duration speechSocketOpen = std::chrono::seconds(60);

    // Every timeout multiplied by `factor` (tests shrink them).
    RelayTimeouts scaledBy(double factor) const;
};

// The validated relay base URL (the `relayBaseURL` setting) and the timeouts of
// the relay clients. A usable base is https with a host and an optional port,
// or http with a loopback host (localhost, 127.x.x.x, [::1]), and nothing else
// (a lone trailing "/" is dropped).
class RelayConfiguration {
public:
    static constexpr const char* kSettingKey = "relayBaseURL";
    static constexpr const char* kErrorDomain = "relay.configuration";
    static constexpr int kInvalidBaseURL = 1;

    // The configuration for `baseURL`, or the error invalidBaseURLError().
    static Result<RelayConfiguration> make(std::string_view baseURL, RelayTimeouts timeouts = {});

    // The configuration of the run: the test override when one is installed,
    // else the `relayBaseURL` setting (falling back to the built-in default
    // when no value is stored or registered). Safe from any thread.
    static Result<RelayConfiguration> current();

    // Installs (or with nullopt removes) a configuration that current()
    // returns instead of reading the setting. For tests.
    static void setOverride(std::optional<RelayConfiguration> configuration);

    // "Invalid relay URL". Never quotes the URL.
    static Error invalidBaseURLError();
    static bool isInvalidBaseURL(const Error& error) { return error.is(kErrorDomain, kInvalidBaseURL); }

    // "scheme://host[:port]" with scheme and host in lower case.
    const std::string& baseURL() const { return baseURL_; }
    bool isSecure() const { return secure_; }
    const std::string& host() const { return host_; }
    // The explicit port, if the base URL names one.
    std::optional<int> port() const { return port_; }

    // The base URL followed by the endpoint's path.
    std::string url(RelayEndpoint endpoint) const;
    // The relay speech socket: wss (ws for an http base), same host and port,
    // path /ws/asr, no query.
    std::string speechSocketURL() const;

    const RelayTimeouts& timeouts() const { return timeouts_; }
    // The polish timeout of a mode: "polish" has its own, the others share one.
    Duration polishTimeout(std::string_view mode) const;

    RelayConfiguration withTimeouts(RelayTimeouts timeouts) const;

private:
    RelayConfiguration() = default;

    std::string baseURL_;
    std::string host_;
    std::optional<int> port_;
    bool secure_ = true;
    RelayTimeouts timeouts_;
};

}  // namespace wistrel
