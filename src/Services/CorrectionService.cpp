#include "Services/CorrectionService.h"

#include <nlohmann/json.hpp>

#include "Services/AppLogger.h"
#include "Services/RelayRequest.h"
#include "Utils/KeychainHelper.h"

namespace wistrel::CorrectionService {

namespace {

void send(const std::string& token, const std::string& original, const std::string& corrected,
          const std::optional<std::string>& appId) {
    const std::string installId = KeychainHelper::installId();
    if (token.empty() || installId.empty()) return;

    auto target = RelayRequest::target();
    if (!target) {
        AppLogger::error(LogComponent::correction, "report_error", {.msg = target.error().description()});
        return;
    }
    const auto& config = target.value().config;
    nlohmann::json body{{"install_id", installId}, {"original", original}, {"corrected", corrected}};
    if (appId && !appId->empty()) body["app_id"] = *appId;

    auto transport = target.value().transport;
    transport->send(RelayRequest::jsonPost(config.url(RelayEndpoint::corrections), body, config.timeouts().correction,
                                           {RelayRequest::bearer(token)}),
                    [transport](Result<HttpResponse> result) {
                        if (!result) {
                            AppLogger::error(LogComponent::correction, "report_error",
                                             {.msg = result.error().description()});
                        } else if (result.value().status != 200) {
                            AppLogger::warn(LogComponent::correction, "report_http_error",
                                            {.data = nlohmann::json{
                                                 {"status", std::to_string(result.value().status)}}});
                        }
                    });
}

}  // namespace

void report(const std::string& original, const std::string& corrected, const std::optional<std::string>& appId) {
    // At once when the token is known, else once the secret store answered.
    KeychainHelper::readCredential(KeychainHelper::kRelayTokenKey, [original, corrected, appId](std::string token) {
        send(token, original, corrected, appId);
    });
}

}  // namespace wistrel::CorrectionService
