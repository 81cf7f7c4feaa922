/*
 * Supplies the steps of a relay exchange: target() pairs configuration with transport, jsonPost()
 * and bearer() shape the request, and parseBody() with stringMember() take the answer apart.
 * Unusable input comes back as an error Result or an empty optional, so callers test each step
 * before using its value.
 */
#include "Services/RelayRequest.h"

#include "Platform/Platform.h"
#include "Utils/UnicodeText.h"

namespace wistrel::RelayRequest {

Result<Target> target() {
    auto config = RelayConfiguration::current();
    if (!config) return config.error();
    auto transport = Platform::current().http;
    if (!transport) return Error("relay", 0, "The network is not available.");
    return Target{std::move(config).value(), std::move(transport)};
}

HttpRequest jsonPost(std::string url, const nlohmann::json& body, Duration timeout, HttpHeaders headers) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.push_back({"Content-Type", "application/json"});
    for (auto& header : headers) request.headers.push_back(std::move(header));
    // The replace handler matters because the library's default one throws on invalid UTF-8.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.timeout = timeout;
    return request;
}

HttpHeader bearer(std::string_view token) { return {"Authorization", "Bearer " + std::string(token)}; }

Error jsonReaderError() {
    return Error(kJsonErrorDomain, 1, "The data couldn't be read because it isn't in the correct format.");
}

Result<nlohmann::json> parseBody(std::string_view body) {
    // The final false turns parse exceptions off; malformed text gives a discarded value, which
    // the next line turns into an error.
    auto parsed = nlohmann::json::parse(UnicodeText::toValidUtf8(body), nullptr, false);
    if (parsed.is_discarded()) return jsonReaderError();
    return parsed;
}

std::optional<std::string> stringMember(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    // A member of another type, null included, counts as missing, since get<std::string>() would
    // throw on it.
    if (it == value.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string appVersion() {
    std::string version = WISTREL_VERSION;
    return version.empty() ? "unknown" : version;
}

std::string osVersion() {
    const auto& info = Platform::current().appInfo;
    return info ? info->osVersion() : "unknown";
}

}  // namespace wistrel::RelayRequest
