#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// A relay token and the lifetime the relay server stated for it (0 when the
// stored token was served without a request).
struct TokenResult {
    std::string token;
    std::int64_t expiresIn = 0;
};

// Obtains the relay token by presenting the device token to the relay server,
// and stores it in the relay token item. No state of its own beyond the one
// fetch in flight that overlapping callers share. Tasks run on the awaiting
// task's executor.
namespace TokenService {

// Failures of a token fetch ("TokenError").
inline constexpr const char* kErrorDomain = "TokenError";
enum ErrorCode { kServerError = 1, kNoDeviceToken = 2, kInvalidResponse = 3 };
Error serverErrorFor(int status);  // "Server error (<status>)"
Error noDeviceTokenError();         // "Device not registered"
Error invalidResponseError();       // "Invalid server response"
inline bool isTokenError(const Error& error) { return error.domain() == kErrorDomain; }

// A moment as seconds since 1970-01-01 00:00 UTC, in double precision: any
// JSON number is a moment it can hold, far futures included.
using ExpiryTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// The token's `exp` claim (payload of a three-part JSON Web Token), if readable.
std::optional<ExpiryTime> decodeExp(std::string_view token);

// True unless the token's `exp` lies more than 300 s after `now`. An empty or
// unreadable token counts as expired.
bool isExpired(std::string_view token, std::chrono::system_clock::time_point now);
bool isExpired(std::string_view token);

// The stored relay token while it is still good (no request), else fetchToken().
Task<Result<TokenResult>> ensureToken();

// Always asks the relay server. On 401 the device is reactivated once and the
// request sent once more. Fails with a TokenError, the transport's failure,
// the JSON reader's failure or the reactivation's DeviceError. Calls that
// overlap share one request and its outcome; a caller whose task is cancelled
// stops waiting with Error::cancelled() while the others get the answer.
Task<Result<TokenResult>> fetchToken();

// fetchToken() with its TokenError failures logged and reported as false;
// every other failure is passed on unchanged.
Task<Result<bool>> refreshToken();

}  // namespace TokenService

}  // namespace wistrel
