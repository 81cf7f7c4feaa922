/*
 * Ends a session by a key release or a cancel while an engine start, an engine stop or a token
 * renewal is still held, then checks what that step does once it finishes or is cancelled. Where a
 * newer session is running by then, its state, engine, panel, audio capture and notifications must
 * stay as they were, while the late event is logged under the old session's id. The tests
 * therefore copy the old id and engine before the next press replaces them. Time passes through
 * advance(), and settle() lets the released work run before the checks.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

// A task or an engine of a session that is over never touches the next one.
class StaleSessionTest : public SessionFixture {
protected:
    // With polish off, the inserted text can be compared directly with the engine's final text.
    // The tests that call restart() have to switch it off again.
    void SetUp() override {
        SessionFixture::SetUp();
        settings->setBool("smartPolish", false);
    }

    // Takes the newer session's engine and holds only between the start of its recording and its
    // release. The notifier list must be empty as a whole, so a notice posted on behalf of the old
    // session fails here too.
    void expectNewSessionUntouched(const std::shared_ptr<ScriptedEngine>& engine) {
        EXPECT_EQ(app->state.get(), RecordingState::recording);
        EXPECT_EQ(app->engine(), engine);
        EXPECT_TRUE(panel->visible);
        EXPECT_TRUE(panel->recording);
        EXPECT_TRUE(audio->capturing);
        EXPECT_TRUE(notifier->posts.empty());
    }
};

TEST_F(StaleSessionTest, ReleaseDuringStartThenQuickRePressAndTheOldEnginesLateError) {
    int made = 0;
    // The first engine compares 0 with 0 and is held; the second compares 1 with 0 and starts by
    // itself, so the re-press can reach recording.
    engines->prepare = [&made](ScriptedEngine& engine) { engine.holdStart = made++ == 0; };
    makeAppState();
    pressKey();
    // An engine is made only after the press has settled, which 100 ms covers. Before that,
    // lastEngine() would not return this session's engine.
    advance(100ms);
    auto old = lastEngine();
    ASSERT_TRUE(old->startHeld());
    const std::string oldSession = *app->currentSessionId();
    releaseKey();
    // No time passes between release and press, so the new session is already starting when the
    // old start completes. The state alone cannot tell the two apart; the late start has to
    // compare its session.
    pressKey();
    EXPECT_EQ(app->state.get(), RecordingState::starting);

    old->completeStart();
    settle();
    auto cancelled = records("engine_start_cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0].at("session_id"), oldSession);
    // The logged state is the application's at that moment, here the newer session's, although the
    // record carries the old session's id.
    EXPECT_EQ(cancelled[0].at("data"), (nlohmann::json{{"state", "starting"}}));
    // The old start succeeded, so its engine is running and must be stopped even though no session
    // wants it.
    EXPECT_EQ(old->stopCalls(), 1);
    EXPECT_EQ(app->state.get(), RecordingState::starting);

    // Until the second press has settled too, lastEngine() would still return the old engine.
    advance(100ms);
    settle();
    auto current = lastEngine();
    ASSERT_NE(current, old);
    const std::string newSession = *app->currentSessionId();
    EXPECT_NE(newSession, oldSession);
    expectNewSessionUntouched(current);

    // The stopped engine still reports a partial, a final text and an error. Both texts are
    // dropped, while the error is logged and counted in usage under the old id.
    old->emitPartial("ghost words", true);
    old->emitFinal("ghost words", true);
    old->emitError(ASREngineError::make(ASREngineError::connectionFailed, "late"), true);
    settle();
    auto error = records("engine_error");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].at("session_id"), oldSession);
    EXPECT_EQ(usage->named("error").at(0).sessionId, oldSession);
    // A recovery or a token refresh would act on the session now running, so a stale error may
    // start neither.
    EXPECT_TRUE(records("engine_error_recovery").empty());
    EXPECT_EQ(relay->refreshCalls, 0);
    EXPECT_EQ(panel->text, "");
    EXPECT_EQ(app->lastRecognizedText(), "");
    expectNewSessionUntouched(current);

    // The new session must also finish normally. Its id on the first session_end entry shows that
    // the abandoned session did not write one before it.
    current->emitPartial("real words", true);
    settle();
    current->finalText = "real words";
    holdAndRelease(1500ms);
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "real words");
    EXPECT_EQ(usage->named("session_end").at(0).sessionId, newSession);
}

TEST_F(StaleSessionTest, EscapeDuringASpokenEditsStopThenARePress) {
    // Compose mode keeps the first dictation in the panel as a draft, which turns the next press
    // into a spoken edit.
    settings->setBool("composeMode", true);
    makeAppState();
    startRecording();
    lastEngine()->finalText = "Draft";
    holdAndRelease(1500ms);
    ASSERT_EQ(app->state.get(), RecordingState::composition);

    // Set only after the draft is done, so that the draft's engine stops freely and the edit's
    // engine is the one held.
    engines->prepare = [](ScriptedEngine& engine) { engine.holdStop = true; };
    pressKey();
    advance(100ms);
    settle();
    auto edit = lastEngine();
    const std::string editSession = *app->currentSessionId();
    advance(500ms);
    releaseKey();
    // The engine's stop() comes 100 ms after the release, so the stop cannot be held any earlier.
    advance(100ms);
    ASSERT_TRUE(edit->stopHeld());

    app->cancelComposition();  // Escape in the compose panel
    auto cancel = records("composition_cancel");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].at("data"), (nlohmann::json{{"state", "stopping"}, {"voice_edit", "true"}}));
    EXPECT_EQ(app->state.get(), RecordingState::idle);

    // The next press has to be a plain dictation whose text is inserted, with an engine that stops
    // without being held.
    settings->setBool("composeMode", false);
    engines->prepare = nullptr;
    pressKey();
    advance(100ms);
    settle();
    auto current = lastEngine();
    ASSERT_NE(current, edit);
    expectNewSessionUntouched(current);

    // The late stop succeeds and delivers an edit command. It must end in a log record for the
    // edit's session and not in a polish request, since the draft it would change is gone.
    edit->completeStop(std::string("make it shorter"));
    settle();
    auto changed = records("stop_state_changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].at("session_id"), editSession);
    EXPECT_TRUE(relay->polishRequests.empty());
    expectNewSessionUntouched(current);

    current->finalText = "new dictation";
    holdAndRelease(1500ms);
    // A single insertion also shows that neither the draft nor the edit command was inserted.
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "new dictation");
}

TEST_F(StaleSessionTest, ReleaseDuringTheTokenRenewal) {
    // The stored token is listed as expired, so the start asks for a renewal before it makes an
    // engine, and the hold keeps the session waiting there.
    relay->token = "old-token";
    relay->expired = {"old-token"};
    relay->holdRefresh = true;
    makeAppState();
    pressKey();
    advance(100ms);
    ASSERT_TRUE(relay->refreshHeld());
    releaseKey();
    settle();

    auto error = records("token_refresh_error");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].at("msg"), Error::cancelled().description());
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_TRUE(notifier->posts.empty());
    // A cancelled renewal says nothing about the token, so the status stays unknown instead of
    // turning to failed.
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::unknown);
    EXPECT_TRUE(engines->made.empty());
    EXPECT_TRUE(panel->calls.empty());
}

// A renewal that answers only after the release (it did not honour the
// cancellation) leaves the session alone but sets the application's token
// status from its outcome.
TEST_F(StaleSessionTest, ALateRenewalSetsTheTokenStatusAndNothingElse) {
    // The outcome is true for a renewal, false for a refusal, or an error; the last two both give
    // the failed status.
    struct Case {
        const char* name;
        bool rePress;
        Result<bool> outcome;
        TokenStatus status;
    };
    const Case cases[] = {
        {"success after the release", false, true, TokenStatus::ready},
        {"refusal after the release", false, false, TokenStatus::failed},
        {"success after a re-press", true, true, TokenStatus::ready},
        {"refusal after a re-press", true, false, TokenStatus::failed},
        {"error after a re-press", true, Error("net", 1, "offline"), TokenStatus::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts below, one refresh and at most one engine, are per case and rely on this
        // restart.
        restart();
        settings->setBool("smartPolish", false);
        relay->token = "old-token";
        relay->expired = {"old-token"};
        relay->holdRefresh = true;
        // Keeps the renewal pending through the release, so that completeRefresh() still has a
        // caller to answer.
        relay->ignoreCancel = true;
        makeAppState();
        pressKey();
        advance(100ms);
        ASSERT_TRUE(relay->refreshHeld());
        releaseKey();
        std::shared_ptr<ScriptedEngine> current;
        if (c.rePress) {
            // This token is not in the expired list, so the second press needs no renewal: the
            // refresh count stays at 1, and the one engine made belongs to the new session.
            relay->token = "fresh-token";
            pressKey();
            advance(100ms);
            settle();
            ASSERT_EQ(engines->made.size(), 1u);
            current = lastEngine();
            expectNewSessionUntouched(current);
        }
        relay->completeRefresh(c.outcome);
        settle();
        EXPECT_EQ(app->tokenStatus.get(), c.status);
        EXPECT_EQ(relay->refreshCalls, 1);
        if (current) {
            expectNewSessionUntouched(current);
        } else {
            EXPECT_EQ(app->state.get(), RecordingState::idle);
            EXPECT_TRUE(engines->made.empty());
        }
    }
}

TEST_F(StaleSessionTest, AStartFailingAfterTheReleaseNotifiesUnlessSomethingNewerIsUnderWay) {
    enum class After { releaseOnly, rePress, spokenEditRelease };
    struct Case {
        const char* name;
        After after;
        bool notified;
        RecordingState state;
    };
    const Case cases[] = {
        {"released, nothing newer", After::releaseOnly, true, RecordingState::idle},
        {"released and pressed again", After::rePress, false, RecordingState::recording},
        {"spoken edit released back to its composition", After::spokenEditRelease, false,
         RecordingState::composition},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        makeAppState();
        // The draft is made before the hold is installed, so its own engine starts freely.
        if (c.after == After::spokenEditRelease) {
            settings->setBool("composeMode", true);
            startRecording();
            lastEngine()->finalText = "Draft";
            holdAndRelease(1500ms);
            ASSERT_EQ(app->state.get(), RecordingState::composition);
        }
        const std::size_t before = engines->made.size();
        // Relies on prepare running before the new engine joins the list. For the spoken edit,
        // before is 1: the edit's engine sees 1 and is held. After a re-press the second engine
        // sees one more than before and starts by itself.
        engines->prepare = [before, this](ScriptedEngine& engine) { engine.holdStart = engines->made.size() == before; };
        pressKey();
        advance(100ms);
        settle();
        auto old = lastEngine();
        ASSERT_TRUE(old->startHeld());
        const std::string oldSession = *app->currentSessionId();
        releaseKey();
        std::shared_ptr<ScriptedEngine> current;
        if (c.after == After::rePress) {
            pressKey();
            advance(100ms);
            settle();
            current = lastEngine();
            ASSERT_NE(current, old);
        }

        old->completeStart(ASREngineError::make(ASREngineError::connectionFailed, "refused"));
        settle();
        // The failure is logged under the old session in all three cases; only the notification
        // depends on what has happened since.
        auto failed = records("recording_start_error");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].at("session_id"), oldSession);
        // The whole list is compared, so a second notice would fail as well as a missing one.
        const std::vector<std::pair<std::string, std::string>> expected =
            c.notified ? std::vector<std::pair<std::string, std::string>>{{"Wistrel", AppState::kConnectionFailedMessage}}
                       : std::vector<std::pair<std::string, std::string>>{};
        EXPECT_EQ(notifier->posts, expected);
        EXPECT_EQ(app->state.get(), c.state);
        if (current) expectNewSessionUntouched(current);
    }
}

}  // namespace
}  // namespace wistrel::test
