#include "App/RelayClientServices.h"

#include "App/EnhanceServiceClient.h"
#include "Services/CorrectionService.h"
#include "Services/PolishService.h"
#include "Services/TokenService.h"
#include "Utils/KeychainHelper.h"

namespace wistrel {

std::string RelayClientServices::relayToken() { return KeychainHelper::relayToken(); }

bool RelayClientServices::isExpired(std::string_view token) { return TokenService::isExpired(token); }

Task<Result<bool>> RelayClientServices::refreshToken() { return TokenService::refreshToken(); }

Task<std::string> RelayClientServices::polish(PolishRequest request) {
    return PolishService::polish(std::move(request.text), std::move(request.language), std::move(request.appId),
                                 std::move(request.token), std::move(request.mode), std::move(request.editCommand),
                                 std::move(request.context), std::move(request.sessionId));
}

std::string RelayClientServices::installId() { return KeychainHelper::installId(); }

std::shared_ptr<EnhanceClient> RelayClientServices::makeEnhanceClient() {
    return std::make_shared<EnhanceServiceClient>();
}

void RelayClientServices::reportCorrection(const std::string& original, const std::string& corrected,
                                           const std::optional<std::string>& appId) {
    CorrectionService::report(original, corrected, appId);
}

}  // namespace wistrel
