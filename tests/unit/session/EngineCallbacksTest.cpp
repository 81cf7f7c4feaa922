/*
 * Feeds partials, finals, errors, failed starts and refused renewals into a session through
 * scripted doubles, and reads the outcome from the state, the panel, the inserter, the log and the
 * usage events. Engine callbacks post work to the main thread, so settle() has to run before their
 * effect can be seen. Time moves through advance(), which makes limits such as 50 ms or 60 s
 * exact. A plain dictation that fails ends in idle, while a failed spoken edit goes back to the
 * compose panel with its text.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class EngineCallbacksTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // Smart polish is on by default once an AppState exists. Off, recognised text arrives
        // unchanged and can be compared literally.
        settings->setBool("smartPolish", false);
    }
    // The compose panel is up, holds `text`, waits for the user's keys.
    void expectComposePanelHolds(const std::string& text) {
        // The text is held both by the AppState and by the panel, so both are compared. The
        // inactivity timer must run too, or a panel left alone would stay open.
        EXPECT_EQ(app->state.get(), RecordingState::composition);
        EXPECT_EQ(app->compositionText(), text);
        EXPECT_TRUE(panel->visible);
        EXPECT_TRUE(panel->composing);
        EXPECT_FALSE(panel->loading);
        EXPECT_EQ(panel->text, text);
        EXPECT_TRUE(app->hasInactivityTimer());
    }
};

// An engine error while recording inserts what was recognised so far, tells
// the user and renews the credential.
TEST_F(EngineCallbacksTest, ErrorRecoveryWithAPartial) {
    // `monitored` tells whether correction monitoring follows the insertion, and `refreshes` how
    // many credential renewals the error sets off.
    struct Case {
        const char* name;
        std::string bundle;
        bool factory;
        bool monitored;
        int refreshes;
    };
    for (const auto& c : std::vector<Case>{{"editor", "org.example.Editor", false, true, 1},
                                           {"terminal", "org.alacritty", false, false, 1},
                                           {"engine factory", "org.example.Editor", true, true, 0}}) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        inserter->target = textFieldTarget(c.bundle);
        // The test keeps its own pointer, because an engine supplied by the caller's factory is
        // reached through it and not through lastEngine().
        auto factoryEngine = std::make_shared<ScriptedEngine>(executor.get());
        if (c.factory) makeAppState([factoryEngine] { return factoryEngine; });
        else makeAppState();
        startRecording();
        auto engine = c.factory ? factoryEngine : lastEngine();
        // Copied while the session runs, since the error ends it and the records are matched
        // against this id afterwards.
        const std::string session = *app->currentSessionId();
        engine->emitPartial("two words", true);
        settle();
        engine->emitError(ASREngineError::make(ASREngineError::connectionFailed, "socket closed"), true);
        settle();

        auto error = records("engine_error");
        ASSERT_EQ(error.size(), 1u);
        EXPECT_EQ(error[0].at("level"), "error");
        EXPECT_EQ(error[0].at("session_id"), session);
        const std::string description = error[0].at("msg");
        EXPECT_FALSE(description.empty());
        auto recovery = records("engine_error_recovery");
        ASSERT_EQ(recovery.size(), 1u);
        // The record holds the state at the moment of the error, although the session is idle by
        // the time it is read.
        EXPECT_EQ(recovery[0].at("data"), (nlohmann::json{{"state", "recording"}}));
        auto usageError = usage->named("error");
        ASSERT_EQ(usageError.size(), 1u);
        EXPECT_EQ(usageError[0].errorCode, "engine_error");
        EXPECT_EQ(usageError[0].sessionId, session);
        // The usage event repeats the logged description word for word, whatever its wording is.
        EXPECT_EQ(usageError[0].data, (std::map<std::string, std::string>{{"message", description}}));
        EXPECT_FALSE(usageError[0].appId);

        ASSERT_EQ(inserter->insertions.size(), 1u);
        EXPECT_EQ(inserter->insertions[0].text, "two words");
        // The terminal gets the text like the editor does, but no monitoring is started for it.
        EXPECT_EQ(corrections->starts.size(), c.monitored ? 1u : 0u);
        // Recovery inserts by its own path: the text reaches the inserter without an insert_text
        // record or a session_end event.
        EXPECT_TRUE(records("insert_text").empty());
        EXPECT_TRUE(usage->named("session_end").empty());
        EXPECT_FALSE(panel->visible);
        EXPECT_FALSE(audio->capturing);
        EXPECT_EQ(notifier->posts,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"Wistrel", "Speech recognition connection failed, please check your network."}}));
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_FALSE(app->engine());
        // An engine from the caller's factory sets off no renewal, so the count is 0 and the token
        // status stays unknown.
        EXPECT_EQ(relay->refreshCalls, c.refreshes);
        EXPECT_EQ(app->tokenStatus.get(), c.refreshes ? TokenStatus::ready : TokenStatus::unknown);
    }
}

TEST_F(EngineCallbacksTest, ErrorDuringASpokenEditReturnsToTheComposePanel) {
    settings->setBool("composeMode", true);
    makeAppState();
    startRecording();
    lastEngine()->finalText = "Draft";
    holdAndRelease(1500ms);
    pressKey();
    advance(100ms);
    settle();
    // The partial gives the edit some recognised text. It must be neither inserted nor left in the
    // panel: "Draft" comes back after the error.
    lastEngine()->emitPartial("shorter", true);
    settle();
    lastEngine()->emitError(ASREngineError::make(ASREngineError::connectionFailed, "gone"), true);
    settle();
    EXPECT_EQ(app->state.get(), RecordingState::composition);
    EXPECT_EQ(panel->text, "Draft");
    EXPECT_EQ(panel->errorHint, "Voice edit failed");
    EXPECT_FALSE(panel->recording);
    EXPECT_TRUE(panel->composing);
    EXPECT_FALSE(app->isVoiceEditRecording());
    EXPECT_TRUE(app->hasInactivityTimer());
    // The user hears of the failure twice, by a notification and by the hint in the panel.
    EXPECT_EQ(notifier->posts.size(), 1u);
    EXPECT_TRUE(inserter->insertions.empty());
}

// A spoken edit whose credential cannot be renewed goes back to the compose
// panel, which keeps its text and whose keys act again.
TEST_F(EngineCallbacksTest, ASpokenEditWhoseRenewalFailsKeepsTheComposePanel) {
    // `outcome` is false when the renewal is refused and an Error when the request itself fails.
    // The two differ in the log record, but lead to the same panel and the same message.
    struct Case {
        const char* name;
        Result<bool> outcome;
        const char* record;
        bool commit;  // else cancel
    };
    const std::vector<Case> cases{
        {"refused, then commit", false, "token_refresh_failed", true},
        {"refused, then cancel", false, "token_refresh_failed", false},
        {"thrown, then commit", Error("net", 1, "offline"), "token_refresh_error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        composeText("Meet at noon");
        // The token expires only after the text has been composed. The first dictation thus gets
        // its engine, and the renewal falls to the edit; the one engine counted below is the first
        // dictation's.
        relay->expired = {relay->token};
        relay->refreshOutcome = c.outcome;
        pressKey();
        advance(100ms);
        settle();

        EXPECT_EQ(records(c.record).size(), 1u);
        EXPECT_EQ(app->tokenStatus.get(), TokenStatus::failed);
        EXPECT_EQ(engines->made.size(), 1u) << "no engine for the edit";
        expectComposePanelHolds("Meet at noon");
        EXPECT_EQ(panel->errorHint, "Voice edit failed");
        EXPECT_FALSE(app->isVoiceEditRecording());
        EXPECT_EQ(notifier->posts,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"Wistrel", "Credentials expired. Refresh failed, please check your network."}}));

        if (c.commit) {
            // Called directly, as the panel's key would. There is no settle() before the checks,
            // so the insertion has to happen within the call.
            panel->callbacks.onCommit();
            ASSERT_EQ(inserter->insertions.size(), 1u);
            EXPECT_EQ(inserter->insertions[0].text, "Meet at noon");
        } else {
            panel->callbacks.onCancel();
            EXPECT_EQ(records("composition_cancel").size(), 1u);
            EXPECT_TRUE(inserter->insertions.empty());
        }
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_FALSE(panel->visible);
    }
}

TEST_F(EngineCallbacksTest, ErrorWhileStoppingIsOnlyRecorded) {
    makeAppState();
    // Set before the press, so that this session's engine is made with its stop held and the error
    // can arrive between the stop's call and its answer.
    engines->prepare = [](ScriptedEngine& engine) { engine.holdStop = true; };
    startRecording();
    advance(1500ms);
    releaseKey();
    // The stop is called 100 ms after the release at the earliest, so the time has to pass before
    // it can be held.
    advance(100ms);
    ASSERT_TRUE(lastEngine()->stopHeld());
    lastEngine()->emitError(ASREngineError::make(ASREngineError::timeout), true);
    settle();
    EXPECT_EQ(records("engine_error").size(), 1u);
    EXPECT_EQ(usage->named("error").size(), 1u);
    // The pending stop still owns the outcome. Recovery here would insert text once and the
    // completed stop a second time.
    EXPECT_TRUE(records("engine_error_recovery").empty());
    EXPECT_TRUE(notifier->posts.empty());
    EXPECT_EQ(app->state.get(), RecordingState::stopping);
    lastEngine()->completeStop(std::string("final words"));
    settle();
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "final words");
}

// Partials are gated on the engine's thread and again on the main thread.
TEST_F(EngineCallbacksTest, PartialsReachThePanelOnlyWhenNewSpacedAndNotSuppressed) {
    makeAppState();
    startRecording();
    auto engine = lastEngine();
    // White space alone counts as nothing new, whereas the spaces around " one " below are kept as
    // they came.
    engine->emitPartial(" \n\t", true);
    settle();
    EXPECT_EQ(panel->text, "");
    engine->emitPartial(" one ", true);
    settle();
    EXPECT_EQ(panel->text, " one ");
    EXPECT_EQ(app->lastRecognizedText(), " one ");
    advance(30ms);
    engine->emitPartial(" one two", true);
    settle();
    EXPECT_EQ(panel->text, " one ");  // within 50 ms: dropped, not deferred
    advance(30ms);
    settle();
    EXPECT_EQ(panel->text, " one ");
    // 60 ms after " one " was shown, but 30 ms after the dropped partial. It passes, so the gap is
    // measured from the last partial that was let through.
    engine->emitPartial(" one two three", true);
    settle();
    EXPECT_EQ(panel->text, " one two three");
    const auto updates = std::count(panel->calls.begin(), panel->calls.end(), "updateText");
    // 200 ms rules out the time limit, which leaves the equal text as the reason for the drop. The
    // text would look the same after a repeated update, so the calls are counted.
    advance(200ms);
    engine->emitPartial(" one two three", true);
    settle();
    EXPECT_EQ(std::count(panel->calls.begin(), panel->calls.end(), "updateText"), updates);

    // Posted before the release, run after it: dropped by the second check.
    advance(100ms);
    engine->emitPartial("in flight", true);
    // The two key-up callbacks are called by hand to run the queue between them. The immediate one
    // alone is enough to shut out the partial already posted.
    keys.onKeyUpImmediate();
    settle();
    EXPECT_EQ(panel->text, " one two three");
    keys.onKeyUp();
    engine->emitPartial("after release", true);
    // A final still updates the recognised text after the release, though the panel keeps the last
    // partial it showed.
    engine->emitFinal("final words", true);
    settle();
    EXPECT_EQ(panel->text, " one two three");
    EXPECT_EQ(app->lastRecognizedText(), "final words");
}

TEST_F(EngineCallbacksTest, AudioReachesOnlyTheCurrentEngine) {
    makeAppState();
    startRecording();
    auto engine = lastEngine();
    // feed() stands for the capture delivering audio. Two chunks with the engine in place set the
    // count that later feeds must leave at 2.
    audio->feed(AudioChunk(3200, 1));
    audio->feed(AudioChunk(3200, 1));
    EXPECT_EQ(engine->chunksFed(), 2);
    engine->emitError(ASREngineError::make(ASREngineError::connectionFailed, "x"), true);
    settle();
    ASSERT_FALSE(app->engine());
    audio->feed(AudioChunk(3200, 1));
    EXPECT_EQ(engine->chunksFed(), 2);
    // The audio double outlives the AppState. A chunk delivered after the destruction must end
    // nowhere, without reaching the old engine.
    app.reset();
    audio->feed(AudioChunk(3200, 1));
    EXPECT_EQ(engine->chunksFed(), 2);
}

TEST_F(EngineCallbacksTest, WatchdogEndsARecordingAfterSixtySeconds) {
    makeAppState();
    startRecording();
    auto engine = lastEngine();
    engine->finalText = "a long dictation";
    // One millisecond short of the limit the session still records; the next millisecond ends it
    // without a key release.
    advance(59999ms);
    EXPECT_EQ(app->state.get(), RecordingState::recording);
    const auto from = events().size();
    advance(1ms);
    EXPECT_EQ(app->state.get(), RecordingState::stopping);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(audio->capturing);
    // The limit ends the recording without the immediate key-up callback, which is what shuts
    // partials out after a release.
    engine->emitPartial("a long dict", true);  // not suppressed during this grace
    settle();
    EXPECT_EQ(app->lastRecognizedText(), "a long dict");
    advance(100ms);
    auto all = events();
    all.erase(all.begin(), all.begin() + static_cast<long>(from));
    EXPECT_THAT(all, ElementsAre("watchdog_timeout", "stop_grace_start", "stop_recording", "waiting_final",
                                 "insert_text", "monitor_start"));
    EXPECT_EQ(records("watchdog_timeout").at(0).at("level"), "warn");
    EXPECT_EQ(inserter->insertions.at(0).text, "a long dictation");
    // 60 s of recording plus the 100 ms grace before the stop, written with one decimal.
    EXPECT_EQ(usage->named("session_end").at(0).data->at("duration_s"), "60.1");
    EXPECT_EQ(app->state.get(), RecordingState::idle);

    // The user still holds the key when the limit strikes. The release that follows is logged in
    // idle and inserts nothing more.
    releaseKey();
    settle();
    EXPECT_EQ(records("key_up_handle").back().at("data"), (nlohmann::json{{"state", "idle"}}));
    EXPECT_EQ(inserter->insertions.size(), 1u);
}

// A spoken edit held for 60 s: the compose panel stays up, waiting, and takes
// the edit's result, which a commit then inserts.
TEST_F(EngineCallbacksTest, WatchdogDuringASpokenEditBringsTheResultToTheComposePanel) {
    // Answers edit requests with a new sentence and others with their own text. Smart polish is
    // off, so the edit is the one request expected below.
    relay->polisher = [](const PolishRequest& r) { return r.mode == "edit" ? std::string("Meet at one") : r.text; };
    composeText("Meet at noon");
    pressKey();
    advance(100ms);
    settle();
    ASSERT_EQ(app->state.get(), RecordingState::recording);
    lastEngine()->finalText = "make it one";
    advance(60s);
    EXPECT_EQ(records("watchdog_timeout").size(), 1u);
    EXPECT_EQ(app->state.get(), RecordingState::stopping);
    EXPECT_FALSE(audio->capturing);
    EXPECT_TRUE(panel->visible);
    // Between the stop and the edit's result the panel shows loading instead of recording, and its
    // text is not yet replaced.
    EXPECT_TRUE(panel->loading);
    EXPECT_FALSE(panel->recording);

    // Longer than the 100 ms grace, so the stop, the final text and the edit request are all
    // through.
    advance(1s);
    settle();
    ASSERT_EQ(relay->polishRequests.size(), 1u);
    EXPECT_EQ(relay->polishRequests[0].editCommand, "make it one");
    expectComposePanelHolds("Meet at one");

    panel->callbacks.onCommit();
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "Meet at one");
    EXPECT_EQ(app->state.get(), RecordingState::idle);
}

TEST_F(EngineCallbacksTest, StartFailuresEndThePlainDictationAndKeepTheComposePanel) {
    // `capture` puts the failure in the microphone, which is started after the engine; otherwise
    // the engine's own start fails.
    struct Case {
        const char* name;
        bool spokenEdit;
        bool capture;  // else start()
    };
    for (const auto& c : std::vector<Case>{{"plain, engine", false, false},
                                           {"plain, microphone", false, true},
                                           {"spoken edit, engine", true, false},
                                           {"spoken edit, microphone", true, true}}) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        makeAppState();
        if (c.spokenEdit) {
            settings->setBool("composeMode", true);
            startRecording();
            lastEngine()->finalText = "Draft";
            holdAndRelease(1500ms);
        }
        // The failure is set up after the first dictation has filled the compose panel, so it hits
        // the press below and not that dictation.
        if (c.capture) {
            audio->startError = Error("audio", 1, "No input device");
        } else {
            engines->prepare = [](ScriptedEngine& e) {
                e.startError = ASREngineError::make(ASREngineError::authenticationFailed);
            };
        }
        pressKey();
        advance(100ms);
        settle();
        auto failure = records("recording_start_error");
        ASSERT_EQ(failure.size(), 1u);
        if (c.capture) {
            EXPECT_EQ(failure[0].at("msg"), "No input device");
        }
        EXPECT_FALSE(app->engine());
        // session_start is sent once the engine has started, so a microphone failure comes after
        // it and an engine failure before. A spoken edit adds the one from the dictation that made
        // the draft: with a microphone failure that is 1 + 1 = 2.
        EXPECT_EQ(usage->named("session_start").size(), (c.capture ? 1u : 0u) + (c.spokenEdit ? 1u : 0u));
        if (c.spokenEdit) {
            EXPECT_EQ(app->state.get(), RecordingState::composition);
            EXPECT_EQ(panel->text, "Draft");
            EXPECT_EQ(panel->errorHint, "Voice edit failed");
            EXPECT_FALSE(panel->recording);
            // With the compose panel open its hint carries the message and no notification is
            // posted, unlike an engine error in the middle of an edit.
            EXPECT_TRUE(notifier->posts.empty());
            EXPECT_TRUE(app->hasInactivityTimer());
            // The watchdog armed before the capture failed does nothing.
            advance(61s);
            EXPECT_TRUE(records("watchdog_timeout").empty());
        } else {
            EXPECT_EQ(app->state.get(), RecordingState::idle);
            EXPECT_FALSE(panel->visible);
            EXPECT_EQ(notifier->posts.size(), 1u);
            EXPECT_EQ(notifier->posts.at(0).second,
                      "Speech recognition connection failed, please check your network.");
        }
    }
}

TEST_F(EngineCallbacksTest, ExpiredTokenIsRenewedBeforeTheEngineIsMade) {
    relay->token = "old-token";
    // The token the relay holds is listed as expired, so the press has to renew it before an
    // engine can be made.
    relay->expired = {"old-token"};
    makeAppState();
    startRecording();
    EXPECT_EQ(relay->refreshCalls, 1);
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::ready);
    EXPECT_EQ(engines->made.at(0).token, "renewed-token");
    auto created = records("engine_create");
    // The log carries the length of the token: "renewed-token" has 13 characters, which also shows
    // that the new one was used.
    EXPECT_EQ(created.at(0).at("data").at("token_len"), "13");
    const auto all = events();
    EXPECT_NE(std::find(all.begin(), all.end(), "token_refresh_start"), all.end());

    // A refused renewal ends the start.
    holdAndRelease(1500ms);
    // The expired token is put back and the renewal refused, so the second press runs into the
    // same check with the other outcome.
    relay->token = "old-token";
    relay->refreshOutcome = false;
    pressKey();
    advance(100ms);
    settle();
    EXPECT_EQ(records("token_refresh_failed").size(), 1u);
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::failed);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_EQ(notifier->posts.back().second, "Credentials expired. Refresh failed, please check your network.");
    // The one engine is the first dictation's; the refused start ended before making another.
    EXPECT_EQ(engines->made.size(), 1u);
}

}  // namespace
}  // namespace wistrel::test
