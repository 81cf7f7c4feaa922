/*
 * Drives the token and device registration calls against a fake relay and checks three things
 * after each: the result, the requests the relay saw, and what the secret store and the log hold.
 * Answers are queued per path before the call that consumes them, so a test enqueues first and
 * then runs the fetch. Most tests plant a device token directly in the store; the first obtains
 * one through registration. Request counts and log records add up over a whole test, so later
 * expectations include what earlier steps produced.
 */
#include <gtest/gtest.h>

#include "Managers/DeviceIdentity.h"
#include "support/net/RelayClientFixture.h"
#include "Utils/KeychainHelper.h"
#include "Services/TokenService.h"

namespace wistrel {
namespace {

using test::FakeHold;
using test::FakeRelay;
using test::FakeResponse;

const std::string kToken = "/api/token";
const std::string kRegister = "/api/devices/register";
const std::string kReactivate = "/api/devices/reactivate";

// Gives a token whose `exp` is in whole seconds since the epoch. The fraction is cut off, so the
// token can expire up to a second sooner than asked, which does not matter for the margins used
// here.
std::string jwtExpiringIn(std::chrono::seconds fromNow) {
    const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                         (std::chrono::system_clock::now() + fromNow).time_since_epoch())
                         .count();
    return FakeRelay::makeJwt({{"exp", exp}, {"sub", "test"}});
}

class TokenServiceTest : public test::RelayClientFixture {
protected:
    // Puts the device token where the service looks for it, so a test can fetch without
    // registering first and the relay's request counts start at zero.
    void storeDeviceToken(const std::string& token) { secrets->store(DeviceIdentity::kTokenKey, token); }
};

// Follows one device through registration, two fetches and a reuse of the stored token. The steps
// build on each other: each count below includes the requests of the steps before it.
TEST_F(TokenServiceTest, AFreshInstallRegistersRecoversFromA401AndThenNeedsNoRequest) {
    relay->enableStatefulMode();
    // The relay already knows this device (a reinstall): registration is answered 409.
    relay->addKnownDevice(DeviceIdentity::shared().deviceId(), "device-token-of-an-earlier-install");

    auto registered = run(DeviceIdentity::shared().ensureRegistered());
    ASSERT_TRUE(registered.ok()) << registered.error().description();
    EXPECT_EQ(relay->requestCount(kRegister), 1u);
    // The 409 is not an error for the caller: it leads to one reactivation, whose device token is
    // the one kept.
    EXPECT_EQ(relay->requestCount(kReactivate), 1u);
    EXPECT_EQ(DeviceIdentity::shared().deviceToken(), relay->deviceToken(DeviceIdentity::shared().deviceId()));

    auto fetched = run(TokenService::fetchToken());
    ASSERT_TRUE(fetched.ok()) << fetched.error().description();
    EXPECT_EQ(KeychainHelper::relayToken(), fetched.value().token);
    EXPECT_FALSE(TokenService::isExpired(fetched.value().token));

    // The relay forgets the device token (another reactivation elsewhere): the
    // next fetch gets 401, reactivates once and retries.
    relay->addKnownDevice(DeviceIdentity::shared().deviceId(), "rotated-on-the-server");
    auto recovered = run(TokenService::fetchToken());
    ASSERT_TRUE(recovered.ok()) << recovered.error().description();
    // One reactivation came from the 409 at registration and one from the 401 here.
    EXPECT_EQ(relay->requestCount(kReactivate), 2u);
    // The first fetch sent one request; the second sent two, the one refused with 401 and its
    // retry: 1 + 2 = 3.
    EXPECT_EQ(relay->requestCount(kToken), 3u);
    EXPECT_EQ(logRecords("token_auth_failed").size(), 1u);
    EXPECT_EQ(KeychainHelper::relayToken(), recovered.value().token);

    // Counts the requests to all paths, so a needless registration or reactivation would show up
    // as well as a needless fetch.
    const std::size_t before = relay->requests().size();
    auto ensured = run(TokenService::ensureToken());
    ASSERT_TRUE(ensured.ok());
    EXPECT_EQ(ensured.value().token, recovered.value().token);
    // A token taken from the store comes with no answer from the relay, so its lifetime is given
    // as 0 and must not be read as expired.
    EXPECT_EQ(ensured.value().expiresIn, 0);
    EXPECT_EQ(relay->requests().size(), before) << "a good stored token needs no request";
    // Two fetches have run by now without leaving this record: it is written when ensureToken
    // decides to fetch, not by fetchToken itself.
    EXPECT_TRUE(logRecords("token_fetch_start").empty());

    // No credential reaches the log.
    const std::string log = allLogText();
    for (const auto& token : relay->issuedRelayTokens()) EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(*DeviceIdentity::shared().deviceToken()), std::string::npos);
}

TEST_F(TokenServiceTest, TheTokenRequestCarriesOnlyTheDeviceTokenAndStoresTheAnswer) {
    storeDeviceToken("dev-1");
    const std::string token = jwtExpiringIn(std::chrono::hours(1));
    relay->enqueue(kToken, FakeResponse::json(200, {{"token", token}, {"expires_in", 3600}}));
    auto result = run(TokenService::fetchToken());
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().token, token);
    EXPECT_EQ(result.value().expiresIn, 3600);
    // The key is spelled out, so a change of the name under which the token is stored fails here.
    EXPECT_EQ(secrets->stored("wl_relay_token"), token);

    const auto request = relay->requests(kToken).at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), "Bearer dev-1");
    EXPECT_FALSE(request.header("Content-Type"));
    EXPECT_TRUE(request.body.empty());
    auto fetched = logRecords("token_fetched");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]["component"], "relay");
}

// A missing or unusable `expires_in` falls back to a default, while a missing or unusable token
// fails the fetch and leaves the stored one alone.
TEST_F(TokenServiceTest, AnswersAreJudgedByTheDocumentedRules) {
    storeDeviceToken("dev-1");
    const std::string good = jwtExpiringIn(std::chrono::hours(1));
    struct Case {
        const char* name;
        FakeResponse response;
        std::optional<std::int64_t> expiresIn;  // none: fails
        // Compared only for the cases that fail; it stays empty for the others.
        std::string description;
    };
    // The default lifetime is 2,592,000 seconds, which is 30 × 86,400, or 30 days. The text "60"
    // is not converted: it gives the default, not 60.
    const Case cases[] = {
        {"no expires_in", FakeResponse::json(200, {{"token", good}}), 2'592'000, ""},
        {"expires_in as text", FakeResponse::json(200, {{"token", good}, {"expires_in", "60"}}), 2'592'000, ""},
        {"token a number", FakeResponse::json(200, {{"token", 7}}), std::nullopt, "Invalid server response"},
        {"token empty", FakeResponse::json(200, {{"token", ""}}), std::nullopt, "Invalid server response"},
        {"not an object", FakeResponse::json(200, nlohmann::json::array()), std::nullopt,
         "Invalid server response"},
        {"not JSON", FakeResponse::raw(200, "{\"token\":"), std::nullopt,
         "The data couldn't be read because it isn't in the correct format."},
        {"server error", FakeResponse::empty(503), std::nullopt, "Server error (503)"},
    };
    for (const auto& c : cases) {
        // Set again for each case, because a successful one replaces it with `good` and the check
        // that nothing was stored needs a known old value.
        secrets->store("wl_relay_token", "previous");
        relay->enqueue(kToken, c.response);
        auto result = run(TokenService::fetchToken());
        if (c.expiresIn) {
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(result.value().expiresIn, *c.expiresIn) << c.name;
            EXPECT_EQ(secrets->stored("wl_relay_token"), good) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().description(), c.description) << c.name;
            EXPECT_EQ(secrets->stored("wl_relay_token"), "previous") << c.name << ": nothing stored";
        }
    }
}

TEST_F(TokenServiceTest, ATokenTheStoreRefusesFailsTheFetch) {
    storeDeviceToken("dev-1");
    secrets->store("wl_relay_token", "previous");
    secrets->setFailWrites(true);
    relay->enqueue(kToken, FakeResponse::json(200, {{"token", jwtExpiringIn(std::chrono::hours(1))}}));
    // Goes through refreshToken to show that a failed write comes out as an error of the store's
    // own domain and is not turned into a result of false.
    auto refused = run(TokenService::refreshToken());
    ASSERT_FALSE(refused.ok()) << "a token that was not stored is no success";
    EXPECT_EQ(refused.error().domain(), SecretStore::kErrorDomain);
    EXPECT_EQ(KeychainHelper::relayToken(), "previous");

    // Without a secret service the store keeps the token for the run: that is a success.
    secrets->setFailWrites(false);
    // Must come before the write below, so that the device token lands in what is kept for the run
    // and the fetch finds it there.
    secrets->setUnavailable(true);
    (void)secrets->write(DeviceIdentity::kTokenKey, "dev-1");  // what this run keeps
    const std::string token = jwtExpiringIn(std::chrono::hours(1));
    relay->enqueue(kToken, FakeResponse::json(200, {{"token", token}}));
    auto kept = run(TokenService::fetchToken());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(KeychainHelper::relayToken(), token);
}

// Reactivation is tried once per fetch. The answers queue by path, so the two 401s go to the first
// request and its retry, with the reactivation between them.
TEST_F(TokenServiceTest, ASecond401AfterReactivationIsAServerError) {
    storeDeviceToken("dev-1");
    relay->enqueue(kToken, FakeResponse::empty(401));
    relay->enqueue(kReactivate, FakeResponse::json(200, {{"device_token", "dev-2"}}));
    relay->enqueue(kToken, FakeResponse::empty(401));
    auto result = run(TokenService::fetchToken());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description(), "Server error (401)");
    EXPECT_EQ(relay->requestCount(kReactivate), 1u);
    // Stops the test here if there was no retry, since the next line reads the second request.
    ASSERT_EQ(relay->requestCount(kToken), 2u);
    // The retry uses the token from the reactivation answer, not the one the fetch began with.
    EXPECT_EQ(relay->requests(kToken)[1].header("Authorization"), "Bearer dev-2");
}

TEST_F(TokenServiceTest, AFailedReactivationEndsTheFetchWithItsDeviceError) {
    struct Case {
        const char* name;
        FakeResponse reactivation;
        std::string description;
    };
    const Case cases[] = {
        {"refused", FakeResponse::empty(404), "Reactivation failed: Server returned 404"},
        {"empty device token", FakeResponse::json(200, {{"device_token", ""}}), "Reactivation failed: Missing device_token"},
    };
    storeDeviceToken("dev-1");
    // The relay's count runs on across the cases: 1 after the first, 2 after the second. One more
    // per case means the token request was not repeated after the failed reactivation.
    std::size_t tokenRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        relay->enqueue(kToken, FakeResponse::empty(401));
        relay->enqueue(kReactivate, c.reactivation);
        auto result = run(TokenService::fetchToken());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description(), c.description);
        EXPECT_EQ(relay->requestCount(kToken), ++tokenRequests);
        // The working device token is kept.
        EXPECT_EQ(secrets->stored(DeviceIdentity::kTokenKey), "dev-1");
    }
}

// The fetch fails before anything goes out. It does not register the device by itself, so callers
// have to do that first.
TEST_F(TokenServiceTest, WithoutADeviceTokenNothingIsSent) {
    auto result = run(TokenService::fetchToken());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description(), "Device not registered");
    EXPECT_TRUE(relay->requests().empty());
}

TEST_F(TokenServiceTest, EnsureTokenFetchesOnlyForAMissingOrExpiringToken) {
    storeDeviceToken("dev-1");
    const std::string fresh = jwtExpiringIn(std::chrono::hours(2));
    relay->setHandler(kToken, [fresh](const test::FakeRequest&) { return FakeResponse::json(200, {{"token", fresh}}); });

    // The three reasons to fetch: no token, one with only 200 seconds left, and one that cannot be
    // read as a token. The second is still valid, so the margin for renewal is longer than 200
    // seconds.
    for (const std::string stored : {std::string(), jwtExpiringIn(std::chrono::seconds(200)), std::string("garbage")}) {
        // Overwrites the fresh token the previous pass left behind, which would otherwise satisfy
        // ensureToken without a request.
        secrets->store("wl_relay_token", stored);
        KeychainHelper::forgetForTesting();  // the store as a new run finds it
        const std::size_t before = relay->requestCount(kToken);
        auto result = run(TokenService::ensureToken());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value().token, fresh);
        EXPECT_EQ(relay->requestCount(kToken), before + 1) << "stored: " << stored;
    }
    EXPECT_EQ(logRecords("token_fetch_start").size(), 3u);
}

// Three outcomes: a refusal by the relay is a successful result holding false, a lost connection
// is an error, and a stored token gives true. Callers have to check both the result and its value.
TEST_F(TokenServiceTest, RefreshReportsTokenErrorsAsFalseAndPassesOtherFailuresOn) {
    storeDeviceToken("dev-1");
    relay->enqueue(kToken, FakeResponse::empty(500));
    auto refused = run(TokenService::refreshToken());
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(refused.value());
    auto failed = logRecords("token_refresh_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["msg"], "Server error (500)");
    EXPECT_EQ(failed[0]["level"], "error");

    relay->enqueue(kToken, FakeResponse::connectionReset());
    auto lost = run(TokenService::refreshToken());
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error().domain(), kHttpErrorDomain);
    // The count is still the 1 left by the status 500 above.
    EXPECT_EQ(logRecords("token_refresh_failed").size(), 1u) << "a transport failure is not logged here";

    const std::string token = jwtExpiringIn(std::chrono::hours(1));
    relay->enqueue(kToken, FakeResponse::json(200, {{"token", token}}));
    auto refreshed = run(TokenService::refreshToken());
    ASSERT_TRUE(refreshed.ok());
    EXPECT_TRUE(refreshed.value());
    auto logged = logRecords("token_refreshed");
    ASSERT_EQ(logged.size(), 1u);
    // The log gets the token's length, as text, and not the token.
    EXPECT_EQ(logged[0]["data"]["token_len"], std::to_string(token.size()));
}

TEST_F(TokenServiceTest, OverlappingFetchesShareOneRequest) {
    storeDeviceToken("dev-1");
    const std::string token = jwtExpiringIn(std::chrono::hours(1));
    auto hold = std::make_shared<FakeHold>();
    auto response = FakeResponse::json(200, {{"token", token}});
    // Set before the response is queued, so that the queued answer is the one held back.
    response.hold = hold;
    relay->enqueue(kToken, response);

    auto first = spawn(*executor, TokenService::fetchToken());
    auto second = spawn(*executor, TokenService::fetchToken());
    auto third = spawn(*executor, TokenService::fetchToken());
    // Waits until the request has reached the relay. Cancelling earlier could end the third caller
    // before there was a shared request to abort.
    ASSERT_TRUE(runUntil([&] { return hold->waiting() > 0; }));

    // A caller that gives up does not abort the request the others wait for.
    third.cancel();
    ASSERT_TRUE(runUntil([&] { return third.isDone(); }));
    EXPECT_TRUE(third.value()->error().isCancelled());

    // Released only after the cancelled caller is done, which shows that it did not have to wait
    // for the answer.
    hold->release();
    ASSERT_TRUE(runUntil([&] { return first.isDone() && second.isDone(); }));
    ASSERT_TRUE(first.value()->ok());
    ASSERT_TRUE(second.value()->ok());
    EXPECT_EQ(first.value()->value().token, token);
    EXPECT_EQ(second.value()->value().token, token);
    EXPECT_EQ(relay->requestCount(kToken), 1u);
    EXPECT_EQ(logRecords("token_fetched").size(), 1u);

    // Once it is over, the next fetch sends a request of its own.
    relay->enqueue(kToken, FakeResponse::json(200, {{"token", token}}));
    ASSERT_TRUE(run(TokenService::fetchToken()).ok());
    EXPECT_EQ(relay->requestCount(kToken), 2u);
}

TEST_F(TokenServiceTest, TheTokenRequestGivesUpAfterItsTimeout) {
    storeDeviceToken("dev-1");
    // Has to precede the fetch. The answer's delay of 1,500 ms is five times this limit, so a slow
    // machine does not let it arrive in time.
    useTimeouts(RelayTimeouts{}.scaledBy(0.02));  // 300 ms
    auto response = FakeResponse::json(200, {{"token", jwtExpiringIn(std::chrono::hours(1))}});
    response.delayBeforeHead = std::chrono::milliseconds(1500);
    relay->enqueue(kToken, response);
    auto result = run(TokenService::fetchToken());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpErrorCode::timedOut));
    EXPECT_FALSE(secrets->stored("wl_relay_token"));
}

}  // namespace
}  // namespace wistrel
