/*
 * Runs the settings view's permission calls against a fake desktop placed in the shared Platform.
 * The fixture swaps the fake in before a test and puts the old Platform back afterwards, so a test
 * steers the answers by changing fields of the fake. Work that completes later, such as the
 * microphone request and the notification, runs on a ManualExecutor and moves on only when the
 * test drains it.
 */
#include <gtest/gtest.h>

#include "Views/PlatformSettingsPermissions.h"
#include "support/FakeDesktopPermissions.h"
#include "support/ManualExecutor.h"

namespace wistrel::test {
namespace {

class PlatformSettingsPermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = Platform::current();
        // Starts from a copy of the current Platform, so that only its permissions are replaced
        // and its other services stay as they were.
        Platform platform = previous_;
        platform.permissions = desktop;
        Platform::install(platform);
    }
    void TearDown() override { Platform::install(previous_); }

    std::shared_ptr<FakeDesktopPermissions> desktop = std::make_shared<FakeDesktopPermissions>();
    PlatformSettingsPermissions permissions;

private:
    Platform previous_;
};

TEST_F(PlatformSettingsPermissionsTest, TheDesktopAnswers) {
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    permissions.promptForAccessibility();
    EXPECT_EQ(desktop->prompts, 1);
    desktop->trusted = true;
    permissions.promptForAccessibility();  // nothing to ask once trusted
    EXPECT_EQ(desktop->prompts, 1);
    EXPECT_TRUE(permissions.isAccessibilityTrusted());

    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    desktop->inputDevice = false;
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied);
    auto executor = std::make_shared<ManualExecutor>();
    auto request = spawn(*executor, permissions.requestMicrophone());
    executor->runUntilIdle();
    // Stops the test here if the request is unfinished, since the next line dereferences its
    // result.
    ASSERT_TRUE(request.isDone());
    EXPECT_FALSE(*request.value());
}

TEST_F(PlatformSettingsPermissionsTest, ThePostReachesObserversOnTheirExecutor) {
    auto executor = std::make_shared<ManualExecutor>();
    int seen = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(NotificationCenter::kPermissionsDidChange,
                                                                       executor, [&] { ++seen; });
    permissions.postPermissionsDidChange();
    // Posting only queues the observer, whose callback waits for the executor to run.
    EXPECT_EQ(seen, 0);
    executor->runUntilIdle();
    EXPECT_EQ(seen, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
    permissions.postPermissionsDidChange();
    executor->runUntilIdle();
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace wistrel::test
