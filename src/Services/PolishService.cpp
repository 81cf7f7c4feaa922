/*
 * Posts trimmed text to the relay and returns the `text` of its answer. The steps run in sequence,
 * and each one that cannot go on returns the trimmed input: too short a text, no usable relay, a
 * failed request, a status other than 200 or an unusable body. The request is not repeated. The
 * last two cases differ in the log: a bad status leaves an entry, an unusable body does not.
 */
#include "Services/PolishService.h"

#include <nlohmann/json.hpp>

#include "Services/AppLogger.h"
#include "Services/RelayRequest.h"
#include "Utils/KeychainHelper.h"
#include "Utils/UnicodeText.h"

namespace wistrel::PolishService {

namespace {

// Compared with a grapheme count, so an emoji built from several code points is one character.
// Three characters come back unsent; four are sent.
constexpr std::size_t kMinimumCharacters = 4;

void addIfNonEmpty(nlohmann::json& body, const char* key, const std::optional<std::string>& value) {
    // Missing and empty are treated alike: the key is left out of the body.
    if (value && !value->empty()) body[key] = *value;
}

}  // namespace

Task<std::string> polish(std::string text, std::string language, std::optional<std::string> appId,
                         std::string token, std::string mode, std::optional<std::string> editCommand,
                         std::optional<std::string> context, std::optional<std::string> sessionId) {
    std::string trimmedText = UnicodeText::trimmed(text);
    if (UnicodeText::graphemeCount(trimmedText) < kMinimumCharacters) co_return trimmedText;

    // Lives in the coroutine frame until the end, which `config` and the transport reference need
    // across the co_await below.
    auto target = RelayRequest::target();
    if (!target) {
        AppLogger::error(LogComponent::polish, "polish_error",
                         {.sessionId = sessionId, .msg = target.error().description()});
        co_return trimmedText;
    }
    const auto& config = target.value().config;

    nlohmann::json body{{"text", trimmedText}, {"language", language}, {"mode", mode}};
    addIfNonEmpty(body, "app_id", appId);
    if (std::string installId = KeychainHelper::installId(); !installId.empty()) body["install_id"] = installId;
    addIfNonEmpty(body, "edit_command", editCommand);
    addIfNonEmpty(body, "context", context);

    HttpHeaders headers{RelayRequest::bearer(token)};
    if (sessionId) headers.push_back({"X-Session-ID", *sessionId});
    auto response = co_await sendRequest(
        *target.value().transport,
        RelayRequest::jsonPost(config.url(RelayEndpoint::polish), body, config.polishTimeout(mode), headers));

    if (!response) {
        AppLogger::error(LogComponent::polish, "polish_error",
                         {.sessionId = sessionId, .msg = response.error().description()});
        co_return trimmedText;
    }
    if (response.value().status != 200) {
        AppLogger::warn(LogComponent::polish, "http_error",
                        {.sessionId = sessionId,
                         .data = nlohmann::json{{"status", std::to_string(response.value().status)}}});
        co_return trimmedText;
    }

    auto parsed = RelayRequest::parseBody(response.value().body);
    if (!parsed) co_return trimmedText;
    auto polished = RelayRequest::stringMember(parsed.value(), "text");
    if (!polished) co_return trimmedText;

    const auto& answer = parsed.value();
    // The type test must come first, because get<bool>() throws on a value of another type. An
    // answer with "polished": "true" is therefore returned without a log entry.
    if (auto flag = answer.find("polished"); flag != answer.end() && flag->is_boolean() && flag->get<bool>()) {
        AppLogger::info(LogComponent::polish, "polish_done",
                        {.sessionId = sessionId,
                         .data = nlohmann::json{
                             {"from", std::to_string(UnicodeText::graphemeCount(trimmedText))},
                             {"to", std::to_string(UnicodeText::graphemeCount(*polished))},
                             {"style", RelayRequest::stringMember(answer, "style").value_or("?")}}});
    }
    co_return *polished;
}

}  // namespace wistrel::PolishService
