#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "App/RelayServices.h"
#include "support/FakeEnhanceClient.h"

namespace wistrel::test {

// The relay token, its renewal and polishing as scripted by the test. A held
// renewal or polish waits until the test completes it; a cancelled caller of
// a held renewal gets Error::cancelled(), as the token service gives it. A
// held token read leaves the token unknown until the test answers it.
class FakeRelayServices : public RelayServices {
public:
    std::optional<std::string> knownRelayToken() override {
        if (holdTokenRead) return std::nullopt;
        return token;
    }
    Task<Result<std::string>> loadRelayToken() override;
    bool isExpired(std::string_view value) override { return value.empty() || expired.count(std::string(value)) > 0; }
    Task<Result<bool>> refreshToken() override;
    Task<std::string> polish(PolishRequest request) override;
    Task<void> preloadCredentials() override {
        ++preloads;
        co_return;
    }
    bool hasDeviceToken() override { return deviceToken.has_value(); }
    Task<Result<void>> ensureRegistered() override {
        if (deviceToken) co_return Result<void>{};
        ++registrations;
        if (registration) deviceToken = "device-token";
        co_return registration;
    }
    Task<Result<void>> fetchToken() override {
        ++tokenFetches;
        if (tokenFetch) token = renewedToken;
        co_return tokenFetch;
    }
    std::string installId() override { return install; }
    std::shared_ptr<EnhanceClient> makeEnhanceClient() override {
        enhanceClients.push_back(std::make_shared<FakeEnhanceClient>());
        return enhanceClients.back();
    }
    void reportCorrection(const std::string& original, const std::string& corrected,
                          const std::optional<std::string>& appId) override {
        corrections.push_back(Correction{original, corrected, appId});
    }

    // Ends a held token read: `token` becomes known and the waiting loads get it.
    void answerTokenRead();
    int pendingTokenReads() const { return static_cast<int>(heldTokenReads_.size()); }
    void completeRefresh(Result<bool> result);
    void completePolish(std::string text);
    bool refreshHeld() const { return heldRefresh_ != nullptr; }
    bool polishHeld() const { return heldPolish_.has_value(); }

    std::string token;
    // Loads wait (a cancelled one stops waiting) until answerTokenRead().
    bool holdTokenRead = false;
    // Tokens that count as expired (besides the empty one).
    std::set<std::string> expired;
    // Renewal outcome when not held; a successful one stores `renewedToken`.
    bool holdRefresh = false;
    // A held renewal or token read that keeps waiting when its caller is cancelled.
    bool ignoreCancel = false;
    Result<bool> refreshOutcome = true;
    std::string renewedToken = "renewed-token";
    int refreshCalls = 0;
    // Polish answer when not held: by default the trimmed text, as the
    // service answers when it changes nothing.
    bool holdPolish = false;
    std::function<std::string(const PolishRequest&)> polisher;
    std::vector<PolishRequest> polishRequests;

    std::string install = "INSTALL-ID";
    // Start-up: registration runs only without a device token.
    std::optional<std::string> deviceToken = std::string("device-token");
    Result<void> registration = {};
    Result<void> tokenFetch = {};
    int preloads = 0;
    int registrations = 0;
    int tokenFetches = 0;
    // Every enhancement client handed out, oldest first.
    std::vector<std::shared_ptr<FakeEnhanceClient>> enhanceClients;
    struct Correction {
        std::string original;
        std::string corrected;
        std::optional<std::string> appId;
        friend bool operator==(const Correction&, const Correction&) = default;
    };
    std::vector<Correction> corrections;

private:
    struct HeldRefresh;
    std::shared_ptr<HeldRefresh> heldRefresh_;
    struct HeldTokenRead;
    std::vector<std::shared_ptr<HeldTokenRead>> heldTokenReads_;
    std::optional<Completion<std::string>> heldPolish_;
};

}  // namespace wistrel::test
