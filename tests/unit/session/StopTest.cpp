/*
 * Follows a session from the key release to its end: the grace before the engine is stopped, the
 * one-second minimum, a release during the start, and the choice of text when the final is blank
 * or the stop fails. Text goes to the inserter, or to the compose panel if composeMode is on, and
 * a spoken edit that fails goes back to that panel. Timing is driven by advance(), so delays are
 * checked to the millisecond. Tests that loop over cases call restart() and set smartPolish anew
 * for each one.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class StopTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        settings->setBool("smartPolish", false);
    }

    // A dictation that leaves `text` in the compose panel.
    void composeText(const std::string& text) {
        settings->setBool("composeMode", true);
        startRecording();
        lastEngine()->finalText = text;
        holdAndRelease(1500ms);
        ASSERT_EQ(app->state.get(), RecordingState::composition);
    }

    std::vector<std::string> eventsSince(std::size_t from) const {
        auto all = events();
        // The start is clamped to the size of the log, so a position beyond its end gives an empty
        // list instead of an invalid iterator.
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min(from, all.size())));
        return all;
    }
};

// stop() comes 100 ms after the release, and 50 ms later for each read that
// finds audio still pending, 400 ms at the most.
TEST_F(StopTest, GraceTable) {
    // `answers` are given to the pending-audio reads in turn, and `after` answers the reads that
    // follow them.
    struct Case {
        std::deque<bool> answers;
        bool after;
        Duration expected;
        int reads;
    };
    // With two true answers the reads fall at 100, 150 and 200 ms, and the third ends the wait.
    // With audio pending throughout they fall at 100 to 350 ms, six in all, and at 400 ms the stop
    // comes without another read.
    const std::vector<Case> cases{
        {{}, false, 100ms, 1},
        {{true, true}, false, 200ms, 3},
        {{}, true, 400ms, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(c.expected).count());
        restart();
        settings->setBool("smartPolish", false);
        makeAppState();
        startRecording();
        auto engine = lastEngine();
        engine->scriptPending(c.answers, c.after);
        engine->finalText = "text";
        advance(1500ms);
        releaseKey();
        const TimePoint released = executor->now();
        // One millisecond before the expected time nothing may have been stopped; the next
        // millisecond must bring the stop.
        advance(c.expected - 1ms);
        EXPECT_EQ(engine->stopCalls(), 0);
        advance(1ms);
        ASSERT_EQ(engine->stopCalls(), 1);
        EXPECT_EQ(*engine->stopCalledAt() - released, c.expected);
        EXPECT_EQ(engine->pendingReads(), c.reads);
        EXPECT_EQ(app->state.get(), RecordingState::idle);
    }
}

TEST_F(StopTest, ShortPressIsDroppedAndOneSecondIsNot) {
    makeAppState();
    startRecording();
    lastEngine()->finalText = "too short";
    // 520 ms of holding plus the 100 ms grace. The record rounds the 0.62 s to "0.6".
    holdAndRelease(520ms);  // 0.62 s from the engine's start to the stop
    auto ignored = records("short_press_ignored");
    ASSERT_EQ(ignored.size(), 1u);
    EXPECT_EQ(ignored[0].at("data"), (nlohmann::json{{"duration", "0.6"}}));
    // A dropped press still has to stop its engine, though neither text nor session_end follows.
    EXPECT_EQ(lastEngine()->stopCalls(), 1);
    EXPECT_TRUE(inserter->insertions.empty());
    EXPECT_TRUE(usage->named("session_end").empty());
    EXPECT_FALSE(panel->visible);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(app->engine());

    startRecording();
    lastEngine()->finalText = "just long enough";
    // 900 ms plus the 100 ms grace. The limit itself is long enough, and only a shorter time is
    // dropped; the one short_press_ignored record below is from the first press.
    holdAndRelease(900ms);  // exactly 1.0 s
    EXPECT_EQ(records("short_press_ignored").size(), 1u);
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "just long enough");
    EXPECT_EQ(usage->named("session_end").at(0).data->at("duration_s"), "1.0");
}

// A release while the start is still settling or while the engine starts
// abandons it; a spoken edit returns to the compose panel.
TEST_F(StopTest, KeyUpDuringTheStart) {
    struct Case {
        const char* name;
        bool spokenEdit;
        bool duringStart;  // else during the settle
    };
    for (const auto& c : std::vector<Case>{{"plain, settle", false, false},
                                           {"plain, slow start", false, true},
                                           {"spoken edit, settle", true, false},
                                           {"spoken edit, slow start", true, true}}) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        makeAppState();
        if (c.spokenEdit) composeText("keep me");
        // Baselines are taken after composing, because a spoken edit follows a dictation that has
        // already made an engine and sent usage events.
        const std::size_t madeBefore = engines->made.size();
        engines->prepare = [](ScriptedEngine& engine) { engine.holdStart = true; };
        const std::size_t from = events().size();
        const auto usageBefore = usage->events().size();

        pressKey();
        // At 50 ms the start is still settling and there is no engine. At 100 ms the engine exists
        // and its start is held.
        advance(c.duringStart ? 100ms : 50ms);
        if (c.duringStart) {
            ASSERT_TRUE(lastEngine()->startHeld());
        }
        releaseKey();
        // Checked right after the release, with no time advanced: abandoning a start does not wait
        // for the engine to answer.
        const RecordingState expected = c.spokenEdit ? RecordingState::composition : RecordingState::idle;
        EXPECT_EQ(app->state.get(), expected);
        EXPECT_FALSE(app->engine());
        EXPECT_FALSE(app->isVoiceEditRecording());
        EXPECT_FALSE(app->hasRecordingTask());
        EXPECT_EQ(app->hasInactivityTimer(), c.spokenEdit);
        if (c.duringStart) {
            // The engine's start succeeds after the session gave it up. It is then stopped once
            // and the state stays as it was.
            lastEngine()->completeStart();
            settle();
            EXPECT_EQ(lastEngine()->stopCalls(), 1);
        }
        // Leaves time for delayed work, so that an event arriving late would show up in the
        // comparison below.
        advance(500ms);

        // Built in the order of the log. A release during the settle leaves out the engine's three
        // events, as no engine was made.
        std::vector<std::string> expectedEvents{"hotkey_down", "key_down"};
        if (c.spokenEdit) expectedEvents.push_back("voice_edit_start");
        expectedEvents.push_back("recording_start");
        if (c.duringStart) {
            expectedEvents.push_back("engine_create");
            expectedEvents.push_back("engine_connecting");
        }
        for (auto e : {"hotkey_up", "key_up_immediate", "key_up", "key_up_handle", "key_up_cancel_start"})
            expectedEvents.push_back(e);
        if (c.duringStart) expectedEvents.push_back("engine_start_cancelled");
        EXPECT_EQ(eventsSince(from), expectedEvents);
        if (c.duringStart) {
            // The state logged is the one found when the start completes, after the release has
            // already moved the session on.
            EXPECT_EQ(records("engine_start_cancelled").at(0).at("data"),
                      (nlohmann::json{{"state", c.spokenEdit ? "composition" : "idle"}}));
        }
        EXPECT_EQ(engines->made.size(), madeBefore + (c.duringStart ? 1 : 0));
        EXPECT_EQ(app->state.get(), expected);
        EXPECT_EQ(usage->events().size(), usageBefore);
        EXPECT_TRUE(notifier->posts.empty());
        if (c.spokenEdit) {
            EXPECT_EQ(panel->text, "keep me");
            EXPECT_EQ(app->compositionText(), "keep me");
            EXPECT_TRUE(panel->composing);
        } else {
            EXPECT_FALSE(panel->visible);
        }
    }
}

TEST_F(StopTest, BlankFinalTextFallsBackToTheLastPartial) {
    makeAppState();
    startRecording();
    lastEngine()->emitPartial("two words", true);
    settle();
    // White space counts as blank, so the last partial is delivered and the fallback is logged
    // with that text.
    lastEngine()->finalText = " \n";
    holdAndRelease(1500ms);
    auto fallback = records("fallback_text");
    ASSERT_EQ(fallback.size(), 1u);
    EXPECT_EQ(fallback[0].at("msg"), "two words");
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "two words");
}

TEST_F(StopTest, BlankFinalAndBlankPartialDeliverNothingButCloseTheSession) {
    makeAppState();
    startRecording();
    holdAndRelease(1500ms);
    // An empty delivery is still logged and counted with 0 characters, but neither the inserter
    // nor the correction monitoring is called.
    auto insert = records("insert_text");
    ASSERT_EQ(insert.size(), 1u);
    EXPECT_EQ(insert[0].at("msg"), "");
    EXPECT_TRUE(inserter->insertions.empty());
    EXPECT_TRUE(corrections->starts.empty());
    EXPECT_EQ(usage->named("session_end").at(0).data->at("asr_chars"), "0");
    EXPECT_EQ(app->state.get(), RecordingState::idle);
}

// stop() fails: the last recognised text is delivered instead.
TEST_F(StopTest, StopFailureDeliversTheLastRecognisedText) {
    // `records` lists the delivery events expected in the log, and `inserted` the texts the
    // inserter receives.
    struct Case {
        const char* name;
        std::string partial;
        bool polish;
        std::string polished;
        std::vector<std::string> records;
        std::vector<std::string> inserted;
    };
    const std::vector<Case> cases{
        {"plain", "some words", false, "", {"stop_error", "insert_fallback"}, {"some words"}},
        {"smart polish", " some words ", true, "Some words.", {"stop_error", "insert_fallback"}, {"Some words."}},
        {"smart polish gives blank", "some words", true, "  ", {"stop_error", "insert_fallback"}, {"  "}},
        {"nothing recognised", "", true, "", {"stop_error"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", c.polish);
        // `c` refers to an element of `cases`, which outlives the loop, so the stored function
        // stays valid for as long as it can be called here.
        relay->polisher = [&c](const PolishRequest&) { return c.polished; };
        makeAppState();
        startRecording();
        if (!c.partial.empty()) lastEngine()->emitPartial(c.partial, true);
        settle();
        lastEngine()->stopError = ASREngineError::make(ASREngineError::notStarted);
        const std::size_t from = events().size();
        holdAndRelease(1500ms);
        std::vector<std::string> tail;
        // insert_text is among the names picked out so that its absence is tested: this path logs
        // insert_fallback in its place.
        for (const auto& e : events())
            if (e == "stop_error" || e == "insert_fallback" || e == "insert_text") tail.push_back(e);
        EXPECT_EQ(tail, c.records);
        EXPECT_GT(events().size(), from);
        EXPECT_EQ(records("stop_error").at(0).at("level"), "error");
        std::vector<std::string> inserted;
        for (const auto& i : inserter->insertions) inserted.push_back(i.text);
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(corrections->starts.size(), c.inserted.size());
        // The session counts as ended for usage even when its stop failed and there was nothing to
        // insert.
        EXPECT_EQ(usage->named("session_end").size(), 1u);
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_FALSE(panel->visible);
        EXPECT_TRUE(notifier->posts.empty());
        // Smart polish is asked once, in polish mode, for the last recognised text as it came.
        if (c.polish && !c.partial.empty()) {
            ASSERT_EQ(relay->polishRequests.size(), 1u);
            const PolishRequest& request = relay->polishRequests[0];
            // The partial goes out with its surrounding spaces, " some words ", and is not trimmed
            // first.
            EXPECT_EQ(request.text, c.partial);
            EXPECT_EQ(request.mode, "polish");
            EXPECT_EQ(request.editCommand, std::nullopt);
            EXPECT_EQ(request.sessionId, usage->named("session_end").at(0).sessionId);
            EXPECT_EQ(request.appId, textFieldTarget().bundleIdentifier);
            EXPECT_EQ(request.context, textFieldTarget().context);
            EXPECT_EQ(request.token, relay->token);
        } else {
            EXPECT_TRUE(relay->polishRequests.empty());
        }
    }
}

TEST_F(StopTest, StopFailureOfASpokenEditReturnsToTheComposePanel) {
    makeAppState();
    composeText("Draft");
    pressKey();
    advance(100ms);
    settle();
    lastEngine()->emitPartial("make it", true);
    settle();
    // During the edit the panel shows the spoken command over the draft, so the draft has to be
    // put back when the stop fails.
    EXPECT_EQ(panel->text, "make it");
    lastEngine()->stopError = ASREngineError::make(ASREngineError::notStarted);
    const auto session = app->currentSessionId();
    // 0.6 s up to the stop is under the one-second minimum, yet the last event is the stop error
    // and not a dropped press.
    holdAndRelease(500ms);
    EXPECT_EQ(events().back(), "stop_error");
    EXPECT_EQ(app->state.get(), RecordingState::composition);
    EXPECT_EQ(panel->text, "Draft");
    EXPECT_EQ(panel->errorHint, "Voice edit failed");
    EXPECT_FALSE(panel->loading);
    EXPECT_FALSE(panel->recording);
    // The session stays open with its id, because the composed text still waits for a commit or
    // cancel. That is also why no session_end has been sent.
    EXPECT_EQ(app->currentSessionId(), session);
    EXPECT_FALSE(app->engine());
    EXPECT_TRUE(app->hasInactivityTimer());
    EXPECT_TRUE(usage->named("session_end").empty());
    EXPECT_TRUE(notifier->posts.empty());
}

TEST_F(StopTest, InactivityCancelsTheComposePanelAfterThirtySeconds) {
    makeAppState();
    composeText("Draft");
    // The thirty seconds count from the text's arrival in the panel: after 29 s it is still open,
    // and one more second closes it.
    advance(29s);
    EXPECT_EQ(app->state.get(), RecordingState::composition);
    advance(1s);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    const auto all = events();
    // The timeout ends in the same cancellation as a user's cancel, with the same log record and
    // the usage action "cancel".
    EXPECT_THAT(std::vector<std::string>(all.end() - 2, all.end()),
                ElementsAre("inactivity_timeout", "composition_cancel"));
    EXPECT_EQ(usage->named("result_action").at(0).data->at("action"), "cancel");
    EXPECT_FALSE(panel->visible);
}

}  // namespace
}  // namespace wistrel::test
