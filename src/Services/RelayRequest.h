#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Platform/HttpTransport.h"
#include "Services/RelayConfiguration.h"
#include "Runtime/Result.h"

namespace wistrel {

// Pieces the relay clients share.
namespace RelayRequest {

// Where a client sends: the validated relay configuration of the run and the
// transport (kept alive by the caller for as long as its request runs).
struct Target {
    RelayConfiguration config;
    std::shared_ptr<HttpTransport> transport;
};

// The current target, or "Invalid relay URL" when the base URL is unusable.
Result<Target> target();

// A POST of `body` as compact JSON with "Content-Type: application/json"
// followed by `headers`. Text that is not UTF-8 goes out with U+FFFD.
HttpRequest jsonPost(std::string url, const nlohmann::json& body, Duration timeout, HttpHeaders headers = {});

// "Bearer <token>".
HttpHeader bearer(std::string_view token);

// The JSON reader's failure: a body that is not JSON.
inline constexpr const char* kJsonErrorDomain = "JSON";
Error jsonReaderError();

// The body parsed as JSON (invalid UTF-8 in strings becomes U+FFFD), or the
// JSON reader's failure. Never quotes the body.
Result<nlohmann::json> parseBody(std::string_view body);

// The string member `key` of `value` when `value` is an object that has one.
std::optional<std::string> stringMember(const nlohmann::json& value, const char* key);

// The application's version text, "unknown" when the build carries none.
std::string appVersion();
// The operating system's name and version for display, e.g. "Linux 6.1.0".
std::string osVersion();

}  // namespace RelayRequest

}  // namespace wistrel
