/*
 * Follows a retry of the relay connection from the view model through the real relay clients to
 * the fake relay. Each test arranges the stored device token and the relay's answers, calls
 * retry() and pumps until the shared token status leaves fetching. The result is then read from
 * that status, the view's content, the keychain and the requests the relay recorded.
 */
#include <gtest/gtest.h>

#include "Managers/DeviceIdentity.h"
#include "Services/RelayConfiguration.h"
#include "Utils/KeychainHelper.h"
#include "SettingsTestFixture.h"

namespace wistrel {
namespace {

class SettingsRetryTest : public test::SettingsTestFixture {};

TEST_F(SettingsRetryTest, UnreachableRelayEndsInConnectionFailedWithRetryAgain) {
    const auto dead = relay->configuration();
    relay.reset();
    RelayConfiguration::setOverride(dead);
    secrets->store(DeviceIdentity::kTokenKey, "device-token");
    token = TokenStatus::failed;
    auto view = makeView();

    view->retry();
    // The status changes within retry() itself. That is why the waits in these tests can look for
    // "no longer fetching" without ending on the old status.
    EXPECT_EQ(token.get(), TokenStatus::fetching);
    EXPECT_TRUE(view->content().connection->showsProgress);
    ASSERT_TRUE(runUntil([&] { return token.get() != TokenStatus::fetching; }, std::chrono::seconds(20)));
    EXPECT_EQ(token.get(), TokenStatus::failed);
    const auto status = view->content().connection;
    EXPECT_EQ(status->status.text, "Connection Failed");
    EXPECT_EQ(status->retryTitle, "Retry");
}

TEST_F(SettingsRetryTest, FirstLaunchRegistersTheDeviceThenFetchesTheToken) {
    // In this mode the relay answers registration and token requests itself, so nothing is queued.
    relay->enableStatefulMode();
    token = TokenStatus::failed;
    auto view = makeView();
    view->retry();
    ASSERT_TRUE(runUntil([&] { return token.get() != TokenStatus::fetching; }, std::chrono::seconds(20)));
    EXPECT_EQ(token.get(), TokenStatus::ready);
    const auto requests = relay->requests();
    // No device token is stored, so registration has to come first: the token request needs what
    // it returns.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/devices/register");
    EXPECT_EQ(requests[1].path, "/api/token");
    EXPECT_FALSE(KeychainHelper::relayToken().empty());
    EXPECT_EQ(view->content().connection->status.text, "Connected");
}

TEST_F(SettingsRetryTest, StoredDeviceTokenGoesStraightToTheTokenRequest) {
    relay->enableStatefulMode();
    // The relay must know the same id and token as the client's store, or it would not accept the
    // request that skips registration.
    relay->addKnownDevice(DeviceIdentity::shared().deviceId(), "known-device-token");
    secrets->store(DeviceIdentity::kTokenKey, "known-device-token");
    auto view = makeView();
    view->retry();
    ASSERT_TRUE(runUntil([&] { return token.get() != TokenStatus::fetching; }, std::chrono::seconds(20)));
    EXPECT_EQ(token.get(), TokenStatus::ready);
    ASSERT_EQ(relay->requests().size(), 1u);
    EXPECT_EQ(relay->requests()[0].path, "/api/token");
}

TEST_F(SettingsRetryTest, TokenAnswerWithoutAStoredTokenCountsAsFailed) {
    secrets->store(DeviceIdentity::kTokenKey, "device-token");
    // The device is already stored, so this 500 answers the first and only kind of request made.
    // The retry ends as failed and the keychain stays without a relay token.
    relay->enqueue("/api/token", test::FakeResponse::json(500, {{"error", "down"}}));
    auto view = makeView();
    view->retry();
    ASSERT_TRUE(runUntil([&] { return token.get() != TokenStatus::fetching; }, std::chrono::seconds(20)));
    EXPECT_EQ(token.get(), TokenStatus::failed);
    EXPECT_TRUE(KeychainHelper::relayToken().empty());
}

}  // namespace
}  // namespace wistrel
