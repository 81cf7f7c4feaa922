/*
 * Obtains relay tokens and lets overlapping callers share one fetch. ensureToken() serves the
 * stored token while its `exp` is far enough away and otherwise goes through fetchToken(), which
 * adds the caller to the current flight or starts one. The flight runs the request, with one
 * reactivation and retry after a 401, and then hands the same result to every waiter. The flight
 * pointer and its waiter list are shared between threads and guarded by flightMutex.
 */
#include "Services/TokenService.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "Managers/DeviceIdentity.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "Services/RelayRequest.h"
#include "Utils/KeychainHelper.h"
#include "Utils/UnicodeText.h"

namespace wistrel::TokenService {

Error serverErrorFor(int status) {
    return Error(kErrorDomain, kServerError, "Server error (" + std::to_string(status) + ")");
}
Error noDeviceTokenError() { return Error(kErrorDomain, kNoDeviceToken, "Device not registered"); }
Error invalidResponseError() { return Error(kErrorDomain, kInvalidResponse, "Invalid server response"); }

namespace {

// Reported as expiresIn when the answer has no integer `expires_in`. isExpired() does not use it;
// it reads the token's own `exp`.
constexpr std::int64_t kDefaultLifetime = 2'592'000;
constexpr auto kExpiryMargin = std::chrono::seconds(300);

// -1 marks a character outside the alphabet. "=" is one of them, so padding anywhere but at the
// end makes decoding fail.
int base64UrlValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// RFC 4648 section 5 with "=" padding; the length must be a multiple of 4.
std::optional<std::string> decodeBase64Url(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    const auto digits = text.substr(0, text.size() - padding);
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : digits) {
        const int value = base64UrlValue(c);
        if (value < 0) return std::nullopt;
        // bits collects six bits per digit and count says how many are not yet written out. For
        // "e30=" the digits are 30, 55 and 52: after two, 12 bits are held and the top eight give
        // 123, "{"; after the third, 10 are held and give 125, "}". The two left over are dropped.
        // Older bits shifting out of the 32-bit value do no harm, as at most 12 are ever pending.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The one token request of a fetch, without the 401 recovery: 401 is handed
// back as the status so the caller decides.
struct Attempt {
    std::optional<Result<TokenResult>> result;  // none: the server answered 401
};

Task<Attempt> requestToken(bool recoverFrom401) {
    // Asked for inside each attempt, so the retry after a reactivation does not reuse the value
    // the first attempt held.
    auto deviceToken = co_await DeviceIdentity::shared().loadDeviceToken();
    if (!deviceToken) co_return Attempt{Result<TokenResult>(deviceToken.error())};
    if (deviceToken.value().empty()) co_return Attempt{Result<TokenResult>(noDeviceTokenError())};
    auto target = RelayRequest::target();
    if (!target) co_return Attempt{Result<TokenResult>(target.error())};

    HttpRequest request;
    request.method = "POST";
    request.url = target.value().config.url(RelayEndpoint::token);
    request.headers.push_back(RelayRequest::bearer(deviceToken.value()));
    request.timeout = target.value().config.timeouts().token;
    // target lives in the coroutine frame and so keeps the transport alive until the answer is in.
    auto response = co_await sendRequest(*target.value().transport, std::move(request));
    if (!response) co_return Attempt{Result<TokenResult>(response.error())};

    const int status = response.value().status;
    // With recovery off, a 401 falls through to the server error below. The result is then set on
    // every path, which fetchWithRecovery() relies on when it dereferences the retry's result.
    if (status == 401 && recoverFrom401) co_return Attempt{};
    if (status != 200) co_return Attempt{Result<TokenResult>(serverErrorFor(status))};

    auto parsed = RelayRequest::parseBody(response.value().body);
    if (!parsed) co_return Attempt{Result<TokenResult>(parsed.error())};
    auto token = RelayRequest::stringMember(parsed.value(), "token");
    // An empty token would be stored as "no token" while reporting success.
    if (!token || token->empty()) co_return Attempt{Result<TokenResult>(invalidResponseError())};
    std::int64_t lifetime = kDefaultLifetime;
    // stringMember() found a token, so the body is an object here. An `expires_in` that is a
    // string or a fraction is ignored, not treated as a failure.
    if (auto it = parsed.value().find("expires_in"); it != parsed.value().end() && it->is_number_integer()) {
        lifetime = it->get<std::int64_t>();
    }
    // Without a secret service the store keeps the token for the run; a store
    // that refuses it leaves no usable token, so the fetch fails.
    auto stored = co_await KeychainHelper::storeRelayToken(*token);
    if (!stored && !stored.error().is(SecretStore::kErrorDomain, SecretStore::kUnavailable)) {
        co_return Attempt{Result<TokenResult>(stored.error())};
    }
    AppLogger::info(LogComponent::relay, "token_fetched");
    co_return Attempt{Result<TokenResult>(TokenResult{*token, lifetime})};
}

Task<Result<TokenResult>> fetchWithRecovery() {
    Attempt first = co_await requestToken(true);
    if (first.result) co_return std::move(*first.result);

    AppLogger::warn(LogComponent::relay, "token_auth_failed",
                    {.msg = "Device token rejected, attempting reactivate"});
    auto reactivated = co_await DeviceIdentity::shared().reactivate();
    // The caller sees why the reactivation failed, not the 401 that led to it.
    if (!reactivated) co_return reactivated.error();
    Attempt retry = co_await requestToken(false);
    co_return std::move(*retry.result);
}

// The fetch in flight and the callers waiting for it.
struct Waiter {
    explicit Waiter(Completion<TokenResult> d) : done(std::move(d)) {}
    Completion<TokenResult> done;
    // A stop_callback can be neither copied nor moved, hence the optional filled in place and the
    // waiter held by pointer.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
};

struct Flight {
    std::vector<std::shared_ptr<Waiter>> waiters;
};

std::mutex flightMutex;
std::shared_ptr<Flight> currentFlight;

Task<void> runFlight(std::shared_ptr<Flight> flight) {
    Result<TokenResult> result = co_await fetchWithRecovery();
    std::vector<std::shared_ptr<Waiter>> waiters;
    {
        std::lock_guard lock(flightMutex);
        // Taking the list and clearing currentFlight under one lock means a new caller either is
        // in this list or finds no flight and starts its own. Done in two steps, a caller could
        // join a finished flight and wait forever.
        waiters = std::move(flight->waiters);
        if (currentFlight == flight) currentFlight.reset();
    }
    // Called without the lock: a waiter resumed here may call fetchToken() again, which locks the
    // same non-recursive mutex.
    for (auto& waiter : waiters) waiter->done(result);
}

}  // namespace

std::optional<ExpiryTime> decodeExp(std::string_view token) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Empty pieces are dropped, so "a..b" and "a.b." both give two pieces and are refused. The <=
    // lets a trailing dot run one last harmless round, in which start equals the size.
    while (start <= token.size()) {
        const auto dot = token.find('.', start);
        const auto end = dot == std::string_view::npos ? token.size() : dot;
        if (end > start) pieces.push_back(token.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (pieces.size() != 3) return std::nullopt;

    // Web tokens leave out base64 padding, which the decoder demands. Six characters get "=="; a
    // length of 4n+1 would need three and is refused by the decoder.
    std::string payload(pieces[1]);
    while (payload.size() % 4 != 0) payload.push_back('=');
    auto bytes = decodeBase64Url(payload);
    if (!bytes) return std::nullopt;
    // With exceptions off, text that is not JSON yields a discarded value, which the is_object()
    // test turns away.
    auto claims = nlohmann::json::parse(UnicodeText::toValidUtf8(*bytes), nullptr, false);
    if (!claims.is_object()) return std::nullopt;
    auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number()) return std::nullopt;
    return ExpiryTime(std::chrono::duration<double>(exp->get<double>()));
}

bool isExpired(std::string_view token, std::chrono::system_clock::time_point now) {
    auto expiry = decodeExp(token);
    if (!expiry) return true;
    // An `exp` exactly at the margin counts as expired: with now at 700, 1000 is expired and 1001
    // is still good.
    return !(*expiry > now + kExpiryMargin);
}

bool isExpired(std::string_view token) { return isExpired(token, std::chrono::system_clock::now()); }

Task<Result<TokenResult>> ensureToken() {
    auto stored = co_await KeychainHelper::loadRelayToken();
    // A store that cannot be read is reported as a failure, not taken for a missing token, so no
    // request is made.
    if (!stored) co_return stored.error();
    if (!stored.value().empty() && !isExpired(stored.value())) co_return TokenResult{std::move(stored.value()), 0};
    AppLogger::info(LogComponent::license, "token_fetch_start");
    co_return co_await fetchToken();
}

Task<Result<TokenResult>> fetchToken() {
    auto context = co_await currentContext();
    // The fetch runs on the executor of the caller that starts the flight, also for those who join
    // later.
    Executor* executor = context.executor;
    co_return co_await bridge<TokenResult>([executor](std::stop_token stop, Completion<TokenResult> done) {
        auto waiter = std::make_shared<Waiter>(done);
        std::shared_ptr<Flight> flight;
        bool leader = false;
        {
            std::lock_guard lock(flightMutex);
            if (!currentFlight) {
                currentFlight = std::make_shared<Flight>();
                leader = true;
            }
            flight = currentFlight;
            // The waiter is listed before the flight is spawned, so even a fetch that finishes at
            // once finds it.
            flight->waiters.push_back(waiter);
        }
        // Registered after the lock is released, because a stop already requested runs the
        // callback inside emplace. A cancelled waiter stays in the list until the flight ends.
        if (stop.stop_possible()) {
            waiter->onStop.emplace(stop, std::function<void()>([done] { done(Error::cancelled()); }));
        }
        // The fetch runs as a task of its own, so one caller's cancellation
        // does not abort the request the others wait for.
        if (leader) spawn(*executor, runFlight(flight));
    });
}

Task<Result<bool>> refreshToken() {
    auto fetched = co_await fetchToken();
    if (fetched) {
        AppLogger::info(LogComponent::license, "token_refreshed",
                        {.data = nlohmann::json{
                             {"token_len", std::to_string(UnicodeText::graphemeCount(fetched.value().token))}}});
        co_return true;
    }
    // Callers have two levels to check: false for a TokenError such as a 500 answer, and an error
    // for the rest, such as a transport failure, which is not logged here.
    if (isTokenError(fetched.error())) {
        AppLogger::error(LogComponent::license, "token_refresh_failed", {.msg = fetched.error().description()});
        co_return false;
    }
    co_return fetched.error();
}

}  // namespace wistrel::TokenService
