/*
 * Checks the settings window's view of the desktop permissions against a fake desktop, with an
 * executor the test turns by hand. Checks start on another thread and their results wait on the
 * main executor, so the tests use runUntil() for what crosses threads and runUntilIdle() to flush
 * what is already queued. The platform is global state, replaced before each test and put back
 * after it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "Views/PlatformSettingsPermissions.h"
#include "support/FakeDesktopPermissions.h"
#include "support/ManualExecutor.h"

namespace wistrel::test {
namespace {

class PlatformSettingsPermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = Platform::current();
        // Starts from a copy of the current platform, so services the tests do not replace stay as
        // they were. The permissions member is built before this runs, so it has to look the
        // platform up when it is called to reach the fake.
        Platform platform = previous_;
        platform.permissions = desktop;
        platform.mainExecutor = executor;
        Platform::install(platform);
    }
    void TearDown() override { Platform::install(previous_); }

    std::shared_ptr<FakeDesktopPermissions> desktop = std::make_shared<FakeDesktopPermissions>();
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    PlatformSettingsPermissions permissions;

private:
    Platform previous_;
};

TEST_F(PlatformSettingsPermissionsTest, TheDesktopAnswers) {
    EXPECT_FALSE(permissions.isAccessibilityTrusted());
    // The check runs off the main thread; the question comes up on it.
    permissions.promptForAccessibility();
    // Nothing has turned the executor yet, so the prompt cannot have appeared, however fast the
    // check was.
    EXPECT_EQ(desktop->prompts, 0);
    ASSERT_TRUE(executor->runUntil([&] { return desktop->prompts == 1; }));
    desktop->trusted = true;
    // With access granted there is no prompt to wait for, so the rising number of checks is the
    // sign that the second call has done its work.
    const int checks = desktop->trustChecks;
    permissions.promptForAccessibility();  // nothing to ask once trusted
    ASSERT_TRUE(executor->runUntil([&] { return desktop->trustChecks > checks; }));
    executor->runUntilIdle();
    EXPECT_EQ(desktop->prompts, 1);
    EXPECT_TRUE(permissions.isAccessibilityTrusted());

    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::authorized);
    desktop->inputDevice = false;
    EXPECT_EQ(permissions.microphoneAuthorization(), MicrophoneAuthorization::denied);
    // Shadows the fixture's executor: this one only drives the awaited request. Without an input
    // device the request still completes, with false.
    auto executor = std::make_shared<ManualExecutor>();
    auto request = spawn(*executor, permissions.requestMicrophone());
    executor->runUntilIdle();
    ASSERT_TRUE(request.isDone());
    EXPECT_FALSE(*request.value());
}

// The checks run on a thread of their own; the answer comes on the main executor.
TEST_F(PlatformSettingsPermissionsTest, TheStatusIsReadOffTheMainThread) {
    desktop->trusted = true;
    desktop->inputDevice = false;
    // Empty until the callback runs, which tells "no answer yet" apart from an answer of false.
    // The callback refers to it, so it must stay alive until the answer has come.
    std::optional<std::pair<bool, MicrophoneAuthorization>> answer;
    permissions.readStatus([&](bool trusted, MicrophoneAuthorization microphone) {
        answer.emplace(trusted, microphone);
    });
    EXPECT_FALSE(answer);
    ASSERT_TRUE(executor->runUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::make_pair(true, MicrophoneAuthorization::denied));
}

TEST_F(PlatformSettingsPermissionsTest, ThePostReachesObserversOnTheirExecutor) {
    // A separate executor, not the platform's main one, shows that the observer is called on the
    // executor it was registered with.
    auto executor = std::make_shared<ManualExecutor>();
    int seen = 0;
    const auto token = NotificationCenter::defaultCenter().addObserver(NotificationCenter::kPermissionsDidChange,
                                                                       executor, [&] { ++seen; });
    permissions.postPermissionsDidChange();
    EXPECT_EQ(seen, 0);
    executor->runUntilIdle();
    EXPECT_EQ(seen, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
    // After the removal the post goes out again, and seen stays at 1 even when the executor is
    // drained.
    permissions.postPermissionsDidChange();
    executor->runUntilIdle();
    EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace wistrel::test
