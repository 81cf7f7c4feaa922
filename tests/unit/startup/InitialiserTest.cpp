/*
 * Starts the application state on the fakes of SessionFixture and checks what a launch does:
 * wiring, registration, token fetch, permission readings, notifications and the speech socket's
 * URL. createAppState() leaves work in two places: steps for the main executor, which settle()
 * lets run, and closures in backgroundJobs, which stay there until a test runs them. That split
 * lets a test look at the state between asking for a reading and applying it. Fakes have to be set
 * up before the job that reads them runs, and the tables call restart() so that each row starts
 * over.
 */
#include <thread>

#include <gmock/gmock.h>

#include "Services/RelayConfiguration.h"
#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class InitialiserTest : public SessionFixture {
protected:
    // Gives the data objects in the order they were logged, so ElementsAre checks the order of the
    // checks as well as their values. at() throws for a record without data, which fails the test
    // instead of skipping the record.
    std::vector<nlohmann::json> permissionChecks() const {
        std::vector<nlohmann::json> out;
        for (const auto& record : records("permission_check")) out.push_back(record.at("data"));
        return out;
    }
};

// An engine factory: wired for dictation, nothing of the launch.
TEST_F(InitialiserTest, WithAnEngineFactoryOnlyTheWiringHappens) {
    // Handing over an engine factory selects the path without launch work; the other tests that
    // call createAppState() with no argument get the launch.
    createAppState([] { return std::make_shared<ScriptedEngine>(); });
    settle();
    EXPECT_EQ(audio->warmUps, 0);
    // Warming up the audio is a background job, so the count stays 0 through settle() and rises
    // only when the job is run by hand. It is also the sole job here: a permission reading would
    // have been a second one.
    ASSERT_EQ(backgroundJobs.size(), 1u);
    backgroundJobs[0]();
    EXPECT_EQ(audio->warmUps, 1);
    EXPECT_TRUE(shortcuts->hasHandlers("toggleRecording"));
    EXPECT_THAT(panel->calls, ElementsAre("installCallbacks"));
    EXPECT_EQ(notifier->authorizationRequests, 0);
    EXPECT_TRUE(usage->events().empty());
    EXPECT_EQ(usage->periodicFlushes, 0);
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::unknown);
    EXPECT_EQ(relay->registrations + relay->tokenFetches + relay->preloads, 0);
    EXPECT_EQ(permissions->prompts, 0);
    EXPECT_TRUE(permissionChecks().empty());
    EXPECT_FALSE(app->hasStartupTask());

    // The hotkey reaches the session: a press starts a recording.
    shortcuts->press("toggleRecording");
    EXPECT_EQ(app->state.get(), RecordingState::starting);
    // The press is logged twice, first by the hotkey and then by the session's key handling, and
    // the registration precedes both.
    EXPECT_THAT(events(), ElementsAre("shortcut_registered", "hotkey_down", "key_down"));
}

TEST_F(InitialiserTest, WhenInitialisedTheStateIsIdle) {
    createAppState();
    // Read without settle(), so these are the values straight after construction: the token status
    // is still unknown although a start-up task exists. The notification authorization has already
    // been asked for by then.
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(app->micPermission.get());
    EXPECT_FALSE(app->accessibilityPermission.get());
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::unknown);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_TRUE(app->hasStartupTask());
}

// The launch: which credentials were stored decides the first launch, the
// registration, the token status and whether the settings window opens.
TEST_F(InitialiserTest, LaunchTable) {
    // relayToken, deviceToken, registers and fetches set up the fake relay; the remaining fields
    // are what the launch must produce. registers says that a registration would succeed, not that
    // one takes place: with a stored device token it is true and registrations is still 0.
    struct Case {
        std::string name;
        std::string relayToken;
        bool deviceToken;
        bool registers;
        bool fetches;
        bool firstLaunch;
        int registrations;
        TokenStatus status;
        std::optional<std::string> error;
    };
    // A first launch means that neither token is stored. A relay token alone makes it a later
    // launch but does not spare the registration: "old-token" without a device token gives
    // firstLaunch false and registrations 1.
    const std::vector<Case> cases{
        {"first launch", "", false, true, true, true, 1, TokenStatus::ready, std::nullopt},
        {"first launch offline", "", false, false, true, true, 1, TokenStatus::failed, "Registration failed: offline"},
        {"device token stored", "", true, true, true, false, 0, TokenStatus::ready, std::nullopt},
        {"relay token only, registration fails", "old-token", false, false, true, false, 1, TokenStatus::failed,
         "Registration failed: offline"},
        {"token refused", "old-token", true, true, false, false, 0, TokenStatus::failed, "Server error (500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        relay->token = c.relayToken;
        relay->deviceToken = c.deviceToken ? std::optional<std::string>("device-token") : std::nullopt;
        // The message set here has to come back unchanged as the "msg" of the logged error, so
        // both texts must match the error column of the table.
        if (!c.registers) relay->registration = Error("test", 1, "Registration failed: offline");
        if (!c.fetches) relay->tokenFetch = Error("test", 2, "Server error (500)");
        createAppState();
        runBackgroundJobs();
        EXPECT_EQ(relay->preloads, 1);
        EXPECT_EQ(relay->registrations, c.registrations);
        // The fetch comes after the registration and is skipped when that fails. With "first
        // launch offline" one registration is tried, no fetch follows, and the status ends on
        // failed.
        EXPECT_EQ(relay->tokenFetches, c.registers ? 1 : 0);
        EXPECT_EQ(app->tokenStatus.get(), c.status);
        EXPECT_EQ(usage->periodicFlushes, 1);
        const auto launches = usage->named("app_launch");
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].data, (std::map<std::string, std::string>{{"first_launch",
                                                                          c.firstLaunch ? "true" : "false"}}));
        // The launch event belongs to no recording and no target application, so both ids must be
        // absent, not empty strings.
        EXPECT_EQ(launches[0].sessionId, std::nullopt);
        EXPECT_EQ(launches[0].appId, std::nullopt);
        const auto errors = records("token_fetch_error");
        // At most one error per launch: a failed registration is logged once, and the fetch it
        // prevents adds no second record.
        ASSERT_EQ(errors.size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(errors[0].at("msg"), *c.error);
            EXPECT_EQ(errors[0].at("level"), "error");
            EXPECT_EQ(errors[0].at("component"), "license");
            EXPECT_FALSE(errors[0].contains("session_id"));
            EXPECT_FALSE(errors[0].contains("data"));
        }
        // The pair reflects the fake desktop's defaults, not trusted but with an input device. The
        // values are the strings "false" and "true", so a JSON boolean would not compare equal.
        EXPECT_THAT(permissionChecks(), ElementsAre(nlohmann::json{{"accessibility", "false"}},
                                                    nlohmann::json{{"mic", "true"}}));
        EXPECT_EQ(settingsWindow->shown, c.firstLaunch ? 1 : 0);
    }
}

TEST_F(InitialiserTest, TheTokenStatusIsFetchingWhileTheRegistrationRuns) {
    std::vector<TokenStatus> seen;
    createAppState();
    // The observer is added after construction and before settle(), so it sees the changes but not
    // the initial unknown. Registration and fetch together show as a single fetching; a second one
    // between them would fail the match.
    auto subscription = app->tokenStatus.observe([&](TokenStatus status) { seen.push_back(status); });
    settle();
    EXPECT_THAT(seen, ElementsAre(TokenStatus::fetching, TokenStatus::ready));
}

TEST_F(InitialiserTest, PermissionRequestsAndRefreshes) {
    // trusted, answerYes and inputDevice describe the desktop. A prompt is expected exactly when
    // trusted is false, and mic follows inputDevice alone.
    struct Case {
        std::string name;
        bool trusted;
        bool answerYes;
        bool inputDevice;
        int prompts;
        bool accessibilityAfterPrompt;
        bool mic;
    };
    const std::vector<Case> cases{
        {"all granted", true, false, true, 0, true, true},
        {"not trusted, user says no", false, false, true, 1, false, true},
        {"not trusted, user says yes", false, true, true, 1, true, true},
        {"no input device", true, false, false, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        permissions->trusted = c.trusted;
        permissions->answerYes = c.answerYes;
        permissions->inputDevice = c.inputDevice;
        createAppState();
        runBackgroundJobs();
        EXPECT_EQ(permissions->prompts, c.prompts);
        // The log holds what was found before the prompt was answered. In the row where the user
        // says yes it records "false" for accessibility, while the property below ends up true.
        EXPECT_THAT(permissionChecks(), ElementsAre(nlohmann::json{{"accessibility", c.trusted ? "true" : "false"}},
                                                    nlohmann::json{{"mic", c.mic ? "true" : "false"}}));
        // A yes arrives as "Wistrel.PermissionsDidChange" and is read again.
        EXPECT_EQ(app->accessibilityPermission.get(), c.accessibilityAfterPrompt);
        EXPECT_EQ(app->micPermission.get(), c.mic);
        // Refreshing never prompts.
        app->refreshPermissionStatus();
        EXPECT_EQ(permissions->prompts, c.prompts);
    }
}

TEST_F(InitialiserTest, ThePermissionNotificationsReachTheMainExecutorFromAnyThread) {
    createAppState();
    runBackgroundJobs();
    int assignments = 0;
    auto subscription = app->micPermission.observe([&](bool) { ++assignments; });
    permissions->inputDevice = false;
    // The join makes sure the post has returned before the property is checked, so a value that is
    // still true shows that the change waits in a queue and was not made by the poster.
    std::thread poster([] { NotificationCenter::defaultCenter().post(NotificationCenter::kPermissionsDidChange); });
    poster.join();
    // Nothing happens on the posting thread.
    EXPECT_TRUE(app->micPermission.get());
    runBackgroundJobs();
    EXPECT_FALSE(app->micPermission.get());
    EXPECT_EQ(assignments, 1);
    permissions->inputDevice = true;
    // Coming back to the foreground triggers a reading just as a permission change does, so a
    // device plugged in meanwhile is noticed.
    NotificationCenter::defaultCenter().post(NotificationCenter::kApplicationDidBecomeActive);
    runBackgroundJobs();
    EXPECT_TRUE(app->micPermission.get());
    EXPECT_EQ(assignments, 2);

    // Released, AppState observes nothing any more.
    keys = {};
    app.reset();
    // Taken after the release, so an unchanged count proves that the post caused no new look at
    // the desktop, not merely that no property changed.
    const int checks = permissions->trustChecks;
    NotificationCenter::defaultCenter().post(NotificationCenter::kPermissionsDidChange);
    runBackgroundJobs();
    EXPECT_EQ(permissions->trustChecks, checks);
}

// The desktop is read on a background job; the main thread applies what it
// answers, whenever that comes.
TEST_F(InitialiserTest, PermissionReadingsAreAppliedWhenTheyComeAndTheNewestWins) {
    createAppState();
    settle();
    // The warm-up, then the start-up's reading, not yet run.
    ASSERT_EQ(backgroundJobs.size(), 2u);
    EXPECT_EQ(permissions->trustChecks, 0);
    EXPECT_TRUE(permissionChecks().empty());
    // Held back to be run late. clear() then drops the warm-up and the emptied slot, so the next
    // size check counts only what the refresh adds.
    auto startupReading = std::move(backgroundJobs[1]);
    backgroundJobs.clear();

    // A refresh asked after it is answered first: the start-up's older
    // answer, read once access was withdrawn, does not replace it.
    NotificationCenter::defaultCenter().post(NotificationCenter::kApplicationDidBecomeActive);
    settle();
    ASSERT_EQ(backgroundJobs.size(), 1u);
    // Set after the refresh was asked for and before its job runs: the desktop is read when the
    // job runs, so the job finds true.
    permissions->trusted = true;
    runBackgroundJobs();
    EXPECT_TRUE(app->accessibilityPermission.get());
    EXPECT_TRUE(app->micPermission.get());
    permissions->trusted = false;
    permissions->inputDevice = false;
    // Runs the older request last, at a moment when the desktop says false for both. Order of
    // asking decides, not order of arrival, so the true values from the refresh stay.
    startupReading();
    settle();
    EXPECT_EQ(permissions->prompts, 1);
    EXPECT_TRUE(app->accessibilityPermission.get());
    EXPECT_TRUE(app->micPermission.get());
    // The logged pair carries the values that were kept, not the false ones the late reading
    // found.
    EXPECT_THAT(permissionChecks(),
                ElementsAre(nlohmann::json{{"accessibility", "true"}}, nlohmann::json{{"mic", "true"}}));

    // Refreshes asked while one reads are answered by one more reading.
    int assignments = 0;
    auto subscription = app->micPermission.observe([&](bool) { ++assignments; });
    // The first refresh queues a job. The three that follow while it is outstanding queue nothing
    // yet, which is why one job is found and not four.
    app->refreshPermissionStatus();
    settle();
    for (int i = 0; i < 3; ++i) app->refreshPermissionStatus();
    settle();
    ASSERT_EQ(backgroundJobs.size(), 1u);
    EXPECT_TRUE(app->micPermission.get());
    // Run and erased by hand because runBackgroundJobs() would also run the follow-up, and the
    // state between the two readings could not be seen. The first reading turns mic to false, the
    // follow-up to true, which makes two assignments.
    backgroundJobs[0]();
    backgroundJobs.erase(backgroundJobs.begin());
    settle();
    EXPECT_FALSE(app->accessibilityPermission.get());
    EXPECT_FALSE(app->micPermission.get());
    ASSERT_EQ(backgroundJobs.size(), 1u);
    permissions->inputDevice = true;
    runBackgroundJobs();
    EXPECT_TRUE(app->micPermission.get());
    EXPECT_EQ(assignments, 2);
    // Still the one prompt from the launch, although the refreshes found access missing.
    EXPECT_EQ(permissions->prompts, 1);

    // An answer that comes once AppState is gone touches nothing.
    app->refreshPermissionStatus();
    settle();
    ASSERT_EQ(backgroundJobs.size(), 1u);
    // The subscription watches a property of AppState, so it is dropped before the object that
    // owns the property.
    subscription = {};
    keys = {};
    app.reset();
    runBackgroundJobs();
    // The two records are those of the launch; the late answer added none.
    EXPECT_EQ(permissionChecks().size(), 2u);
}

TEST_F(InitialiserTest, PanelCallbacksAfterAppStateIsGone) {
    createAppState([] { return std::make_shared<ScriptedEngine>(); });
    // A copy, so that the callbacks can still be called once AppState has been released, as a
    // panel that outlives it would do.
    FloatingPanelCallbacks callbacks = panel->callbacks;
    const auto before = events();
    keys = {};
    app.reset();
    for (auto* action : {&callbacks.onCommit, &callbacks.onCommitAndSend, &callbacks.onStructure,
                         &callbacks.onCancel, &callbacks.onUndo, &callbacks.onEnhance, &callbacks.onTranslate,
                         &callbacks.onUserEdit})
        (*action)();
    callbacks.onSkillSelected("translate");
    EXPECT_EQ(events(), before);
    // The close of the panel still stops the capture and logs.
    audio->capturing = true;
    // This callback works without AppState: it ends the capture itself. The comparison below skips
    // the first before.size() events, so just what the close logged is matched.
    callbacks.onManualClose();
    EXPECT_FALSE(audio->capturing);
    auto after = events();
    EXPECT_THAT(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end()),
                ElementsAre("window_close_manual"));
}

TEST_F(InitialiserTest, ErrorNotificationsAreTitledWistrel) {
    createAppState();
    app->sendErrorNotification(AppState::kConnectionFailedMessage);
    // The same text twice gives two posts: repeated errors are not merged.
    app->sendErrorNotification(AppState::kConnectionFailedMessage);
    EXPECT_THAT(notifier->posts,
                ElementsAre(std::pair<std::string, std::string>{"Wistrel", AppState::kConnectionFailedMessage},
                            std::pair<std::string, std::string>{"Wistrel", AppState::kConnectionFailedMessage}));
}

// The speech socket keeps the base URL's host and port.
TEST_F(InitialiserTest, RelayASRURLTable) {
    // An empty result means that the base URL was turned down. Accepted ones change https to wss
    // and http to ws, and a trailing slash is not doubled: ":8443/" becomes ":8443/ws/asr".
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://relay.example.com", "wss://relay.example.com/ws/asr"},
        {"https://relay.example.com:8443/", "wss://relay.example.com:8443/ws/asr"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws/asr"},
        {"http://relay.example.com", ""},  // plain http only for a loopback host
        {"relay.example.com/no-scheme", ""},
    };
    // Cleared so that the URL comes from the setting each row stores, not from an override.
    RelayConfiguration::setOverride(std::nullopt);
    for (const auto& [base, socket] : cases) {
        SCOPED_TRACE(base);
        settings->setString(RelayConfiguration::kSettingKey, base);
        EXPECT_EQ(AppState::relayASRURL(), socket);
    }
}

}  // namespace
}  // namespace wistrel::test
