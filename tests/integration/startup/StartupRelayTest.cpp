/*
 * Runs the application's start-up against a fake relay and checks what it requests, logs, records
 * and shows. Each test prepares the stored tokens and the relay's behaviour, then launches the app
 * and reads the token status, the relay's request counts and the fakes. Together the cases show
 * what counts as a first launch: having neither a device token nor a relay token, whether or not
 * the relay can be reached.
 */
#include <gmock/gmock.h>

#include "App/AppState.h"
#include "App/RelayClientServices.h"
#include "Managers/DeviceIdentity.h"
#include "Services/RelayConfiguration.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeCorrectionMonitor.h"
#include "support/FakeDesktopPermissions.h"
#include "support/FakeEngineMaker.h"
#include "support/FakeFloatingPanel.h"
#include "support/FakeSettingsWindow.h"
#include "support/FakeTextInsertion.h"
#include "support/FakeUsageRecorder.h"
#include "support/FakeUserNotifier.h"
#include "support/net/RelayClientFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

const std::string kRegister = "/api/devices/register";
const std::string kToken = "/api/token";

// The start-up of the run against the fake relay over real sockets.
class StartupRelayTest : public RelayClientFixture {
protected:
    void SetUp() override {
        RelayClientFixture::SetUp();
        // The base set-up runs first; its stores are then put into the current platform, for code
        // that reaches them there rather than through the dependencies passed to AppState.
        Platform& platform = Platform::current();
        platform.settings = settings;
        platform.secrets = secrets;
        platform.permissions = permissions;
    }
    void TearDown() override {
        // The app goes before the base fixture tears down the executor and relay it works with.
        app.reset();
        RelayClientFixture::TearDown();
    }

    // Creates the AppState and runs its start-up task to its end.
    void launch() {
        // Real relay services are combined with fakes for the desktop side. Background jobs run
        // inline on the calling thread, so they are done when the call that started them returns.
        app = AppState::create(AppStateDependencies{.executor = executor,
                                                    .settings = settings,
                                                    .audio = std::make_shared<FakeAudioCapture>(),
                                                    .panel = std::make_shared<FakeFloatingPanel>(),
                                                    .corrections = std::make_shared<FakeCorrectionMonitor>(),
                                                    .usage = usage,
                                                    .relay = std::make_shared<RelayClientServices>(),
                                                    .inserter = std::make_shared<FakeTextInsertion>(),
                                                    .notifier = notifier,
                                                    .engines = std::make_shared<FakeEngineMaker>(executor.get()),
                                                    .settingsWindow = settingsWindow,
                                                    .runInBackground = [](std::function<void()> job) { job(); }});
        // Two permission records, accessibility and microphone, serve as the sign that start-up
        // has come through; running the executor until idle then finishes what is still queued. A
        // failed ASSERT leaves only this helper, and the test goes on.
        ASSERT_TRUE(runUntil([&] { return permissionChecks().size() == 2; }, 20s));
        executor->runUntilIdle();
    }
    std::vector<nlohmann::json> permissionChecks() const {
        std::vector<nlohmann::json> out;
        for (const auto& record : logRecords("permission_check")) out.push_back(record.at("data"));
        return out;
    }
    std::string firstLaunch() const {
        const auto launches = usage->named("app_launch");
        // Any count other than one comes back as text, such as "(2)" for two events, so the
        // comparison fails and shows the number.
        return launches.size() == 1 ? launches[0].data->at("first_launch") : "(" + std::to_string(launches.size()) + ")";
    }

    std::shared_ptr<FakeUsageRecorder> usage = std::make_shared<FakeUsageRecorder>();
    std::shared_ptr<FakeUserNotifier> notifier = std::make_shared<FakeUserNotifier>();
    std::shared_ptr<FakeSettingsWindow> settingsWindow = std::make_shared<FakeSettingsWindow>();
    std::shared_ptr<FakeDesktopPermissions> permissions = std::make_shared<FakeDesktopPermissions>();
    std::shared_ptr<AppState> app;
};

TEST_F(StartupRelayTest, FirstLaunchOffline) {
    // Nothing listens on the relay's port.
    const std::string unreachable = relay->baseURL();
    relay.reset();
    // The override is cleared so that the address comes from the stored setting written next.
    RelayConfiguration::setOverride(std::nullopt);
    settings->setString(RelayConfiguration::kSettingKey, unreachable);
    launch();
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::failed);
    const auto errors = logRecords("token_fetch_error");
    // One failed start-up may log one error, not one for each attempt or layer.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("level"), "error");
    EXPECT_EQ(errors[0].at("component"), "license");
    EXPECT_FALSE(errors[0].at("msg").get<std::string>().empty());
    // The order counts as well: accessibility is logged before the microphone, and the values are
    // strings, not booleans.
    EXPECT_THAT(permissionChecks(), ElementsAre(nlohmann::json{{"accessibility", "false"}},
                                                nlohmann::json{{"mic", "true"}}));
    EXPECT_EQ(permissions->prompts, 1);
    // The settings open although the token failed, because this is still a first launch.
    EXPECT_EQ(settingsWindow->shown, 1);
    EXPECT_EQ(firstLaunch(), "true");
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_EQ(usage->periodicFlushes, 1);
}

TEST_F(StartupRelayTest, AStoredDeviceTokenSendsNoRegistration) {
    relay->enableStatefulMode();
    // The relay and the secret store must hold the same token for this device id, or the relay
    // would not recognise the device.
    relay->addKnownDevice(DeviceIdentity::shared().deviceId(), "known-device-token");
    secrets->store(DeviceIdentity::kTokenKey, "known-device-token");
    launch();
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::ready);
    EXPECT_EQ(relay->requestCount(kRegister), 0u);
    EXPECT_EQ(relay->requestCount(kToken), 1u);
    // A missing token is turned into an empty one, so both cases fail the same check.
    EXPECT_FALSE(secrets->stored("wl_relay_token").value_or("").empty());
    EXPECT_EQ(firstLaunch(), "false");
    EXPECT_EQ(settingsWindow->shown, 0);
    EXPECT_TRUE(logRecords("token_fetch_error").empty());
}

TEST_F(StartupRelayTest, AFreshInstallRegistersAndOpensTheSettings) {
    relay->enableStatefulMode();
    launch();
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::ready);
    // One registration to obtain a device token, then one request that uses it for a relay token.
    EXPECT_EQ(relay->requestCount(kRegister), 1u);
    EXPECT_EQ(relay->requestCount(kToken), 1u);
    EXPECT_EQ(firstLaunch(), "true");
    EXPECT_EQ(settingsWindow->shown, 1);
}

// A relay token from an earlier run without a device token: registration is
// tried, and its failure opens no settings window.
TEST_F(StartupRelayTest, ARelayTokenAloneIsNoFirstLaunch) {
    secrets->store("wl_relay_token", "earlier-relay-token");
    // The relay answers the registration with a 500.
    relay->enqueue(kRegister, FakeResponse::json(500, {{"error", "down"}}));
    launch();
    EXPECT_EQ(relay->requestCount(kRegister), 1u);
    // Without a device token there is nothing to ask a relay token with, so start-up stops after
    // the failed registration.
    EXPECT_EQ(relay->requestCount(kToken), 0u);
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::failed);
    // The relay token left from before is enough to make this a later launch, even though the
    // device token is missing.
    EXPECT_EQ(firstLaunch(), "false");
    EXPECT_EQ(settingsWindow->shown, 0);
}

}  // namespace
}  // namespace wistrel::test
