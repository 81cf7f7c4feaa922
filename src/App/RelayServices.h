#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "App/EnhanceClient.h"
#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// The arguments of one polish request.
struct PolishRequest {
    std::string text;
    std::string language = "auto";
    std::optional<std::string> appId = std::nullopt;
    std::string token = {};
    std::string mode = "polish";  // "polish", "edit" or "structure"
    std::optional<std::string> editCommand = std::nullopt;
    std::optional<std::string> context = std::nullopt;
    std::optional<std::string> sessionId = std::nullopt;
};

// What a session asks of the relay server and the credential store: the
// stored relay token and installation identifier, the token's renewal (the
// token service), polishing (the polish service), enhancement clients and
// correction reports. Tasks resume on the awaiting task's executor.
class RelayServices {
public:
    virtual ~RelayServices() = default;

    // The stored relay token as known now, "" when none; none while its first
    // read still waits on the secret store. Never waits.
    virtual std::optional<std::string> knownRelayToken() = 0;
    // The stored relay token as known now, "" also while not known: for a
    // session past its start, which awaited it.
    std::string relayToken() { return knownRelayToken().value_or(""); }
    // Awaits the stored relay token, "" when none; fails only when the
    // awaiting task is cancelled first.
    virtual Task<Result<std::string>> loadRelayToken() = 0;
    // True unless the token is a JWT whose expiry is more than 300 s ahead.
    virtual bool isExpired(std::string_view token) = 0;
    // Fetches and stores a new token: true on success, false on a refusal of
    // the relay server; other failures come as errors.
    virtual Task<Result<bool>> refreshToken() = 0;
    // Never fails: on any failure the text trimmed of white space.
    virtual Task<std::string> polish(PolishRequest request) = 0;
    // Awaits the first reads of the stored credentials, so that they are
    // known from then on.
    virtual Task<void> preloadCredentials() = 0;
    // A device token is stored, as known now (false while not known).
    virtual bool hasDeviceToken() = 0;
    // Registers the device unless a device token is stored.
    virtual Task<Result<void>> ensureRegistered() = 0;
    // Obtains and stores a relay token with the device token.
    virtual Task<Result<void>> fetchToken() = 0;
    // The installation identifier.
    virtual std::string installId() = 0;
    // A new client for one enhancement request.
    virtual std::shared_ptr<EnhanceClient> makeEnhanceClient() = 0;
    // Reports a corrected word in the background; returns at once.
    virtual void reportCorrection(const std::string& original, const std::string& corrected,
                                  const std::optional<std::string>& appId) = 0;
};

}  // namespace wistrel
