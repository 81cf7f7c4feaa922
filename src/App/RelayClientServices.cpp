/*
 * Forwards a session's relay calls to process-wide services and to the one shared DeviceIdentity,
 * keeping no state here. Most calls pass the callee's answer or task straight through;
 * registration and token fetching are awaited here so that their results can be reduced to success
 * or error.
 */
#include "App/RelayClientServices.h"

#include "App/EnhanceServiceClient.h"
#include "Managers/DeviceIdentity.h"
#include "Services/CorrectionService.h"
#include "Services/PolishService.h"
#include "Services/TokenService.h"
#include "Utils/KeychainHelper.h"

namespace wistrel {

std::optional<std::string> RelayClientServices::knownRelayToken() { return KeychainHelper::knownRelayToken(); }

Task<Result<std::string>> RelayClientServices::loadRelayToken() { return KeychainHelper::loadRelayToken(); }

bool RelayClientServices::isExpired(std::string_view token) { return TokenService::isExpired(token); }

Task<Result<bool>> RelayClientServices::refreshToken() { return TokenService::refreshToken(); }

Task<std::string> RelayClientServices::polish(PolishRequest request) {
    // The request is owned by value, so its strings can be moved out. The order must match the
    // callee's parameters: editCommand, context and sessionId share one type, so swapping them
    // would still compile.
    return PolishService::polish(std::move(request.text), std::move(request.language), std::move(request.appId),
                                 std::move(request.token), std::move(request.mode), std::move(request.editCommand),
                                 std::move(request.context), std::move(request.sessionId));
}

Task<void> RelayClientServices::preloadCredentials() {
    (void)co_await KeychainHelper::loadRelayToken();
    (void)co_await DeviceIdentity::shared().loadDeviceToken();
}

bool RelayClientServices::hasDeviceToken() { return DeviceIdentity::shared().knownDeviceToken().has_value(); }

Task<Result<void>> RelayClientServices::ensureRegistered() {
    auto registered = co_await DeviceIdentity::shared().ensureRegistered();
    // Only the error is passed on; a success value is dropped because the interface promises none.
    if (!registered) co_return registered.error();
    co_return Result<void>{};
}

Task<Result<void>> RelayClientServices::fetchToken() {
    auto fetched = co_await TokenService::fetchToken();
    if (!fetched) co_return fetched.error();
    co_return Result<void>{};
}

std::string RelayClientServices::installId() { return KeychainHelper::installId(); }

std::shared_ptr<EnhanceClient> RelayClientServices::makeEnhanceClient() {
    // Each call makes a separate client, so requests share no client object.
    return std::make_shared<EnhanceServiceClient>();
}

void RelayClientServices::reportCorrection(const std::string& original, const std::string& corrected,
                                           const std::optional<std::string>& appId) {
    CorrectionService::report(original, corrected, appId);
}

}  // namespace wistrel
