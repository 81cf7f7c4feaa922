/*
 * Implements RelayServices without data members, so instances are interchangeable and what one
 * call stores is seen through any other. Await preloadCredentials before relying on the calls that
 * answer from what is already known.
 */
#pragma once

#include "App/RelayServices.h"

namespace wistrel {

// The session's relay calls through KeychainHelper, TokenService,
// PolishService, EnhanceService and CorrectionService.
class RelayClientServices : public RelayServices {
public:
    std::optional<std::string> knownRelayToken() override;
    Task<Result<std::string>> loadRelayToken() override;
    bool isExpired(std::string_view token) override;
    // A result holding false is still a success, so check the error and the value separately.
    Task<Result<bool>> refreshToken() override;
    Task<std::string> polish(PolishRequest request) override;
    Task<void> preloadCredentials() override;
    bool hasDeviceToken() override;
    Task<Result<void>> ensureRegistered() override;
    Task<Result<void>> fetchToken() override;
    std::string installId() override;
    std::shared_ptr<EnhanceClient> makeEnhanceClient() override;
    void reportCorrection(const std::string& original, const std::string& corrected,
                          const std::optional<std::string>& appId) override;
};

}  // namespace wistrel
