/*
 * Exercises what the user can do with a text that waits in the panel: commit, send, structure,
 * undo, cancel, or leave it until the timeout. composeText brings a session into the composition
 * state, the tests then fire panel->callbacks as the panel would, and the results are read from
 * the fakes for insertion, relay, corrections, usage and panel. Time is simulated: advance moves
 * the clock and settle lets pending work finish, so a check between the two sees the state in
 * flight. Tests that loop over cases call restart() first, to begin with empty records.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class ComposeActionsTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        // Has to follow the base set-up, as settings belongs to the base. Tests that call
        // restart() set it again, for the same starting point.
        settings->setBool("smartPolish", false);
    }
    std::map<std::string, std::string> lastAction() const {
        const auto rows = usage->named("result_action");
        // Without a row, or with a row that has no data, the map is empty, and at("action") in a
        // test then throws and fails it.
        return rows.empty() ? std::map<std::string, std::string>{} : rows.back().data.value_or(std::map<std::string, std::string>{});
    }
};

// What a commit inserts, where Return goes and whether the target is watched.
TEST_F(ComposeActionsTest, CommitTable) {
    struct Case {
        std::string name;
        std::string panelText;
        bool andSend;
        std::optional<SessionTarget> target;
        bool inserted;
        bool returnPressed;
        bool monitored;
    };
    SessionTarget noElement = textFieldTarget();
    noElement.focusedElement = nullptr;
    // Return needs and_send plus text that is more than white space; a target is not required.
    // Watching for corrections needs inserted text, a target with a focused element, and an app
    // that does not prefer pasting. White space around real text is inserted as it stands.
    const std::vector<Case> cases{
        {"white space kept", "  Hello there \n", false, textFieldTarget(), true, false, true},
        {"send", "Hello there", true, textFieldTarget(), true, true, true},
        {"blank inserts nothing and sends nothing", " \n\t ", true, textFieldTarget(), false, false, false},
        {"send without a target", "Hello there", true, std::nullopt, true, true, false},
        {"paste-preferred target", "Hello there", false, textFieldTarget("org.alacritty"), true, false, false},
        {"no focused element", "Hello there", false, noElement, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        inserter->target = c.target;
        composeText("hello there");
        // Read before the commit, which ends the session; the records are compared with this id
        // afterwards.
        const auto session = app->currentSessionId();
        // Written straight into the panel without typeText, so the commit must take the panel's
        // own text and not the copy the app keeps.
        panel->text = c.panelText;
        if (c.andSend) panel->callbacks.onCommitAndSend();
        else panel->callbacks.onCommit();

        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_FALSE(app->hasInactivityTimer());
        EXPECT_FALSE(panel->visible);
        EXPECT_FALSE(panel->composing);
        // Focus goes back to the captured target even when blank text inserts nothing; only a
        // session without a target returns it to nobody.
        EXPECT_EQ(panel->focusReturnedTo, c.target ? std::vector<std::int32_t>{c.target->pid}
                                                   : std::vector<std::int32_t>{});
        ASSERT_EQ(inserter->insertions.size(), c.inserted ? 1u : 0u);
        if (c.inserted) EXPECT_EQ(inserter->insertions[0].text, c.panelText);
        ASSERT_EQ(corrections->starts.size(), c.monitored ? 1u : 0u);
        if (c.monitored) {
            EXPECT_EQ(corrections->starts[0].insertedText, c.panelText);
            EXPECT_EQ(corrections->starts[0].sessionId, session);
            EXPECT_EQ(corrections->starts[0].appId, c.target->bundleIdentifier);
        }
        const auto commit = records("composition_commit");
        ASSERT_EQ(commit.size(), 1u);
        EXPECT_EQ(commit[0].at("data"), (nlohmann::json{{"and_send", c.andSend ? "true" : "false"}}));
        EXPECT_EQ(commit[0].at("session_id"), *session);
        const auto rows = usage->named("result_action");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].sessionId, session);
        // The action is recorded as the user chose it, so the blank row counts as commit_send
        // although nothing was sent.
        EXPECT_EQ(lastAction().at("action"), c.andSend ? "commit_send" : "commit");

        // The Return goes 0.4 s after the commit, with the captured target.
        advance(399ms);
        EXPECT_TRUE(inserter->returns.empty());
        advance(1ms);
        ASSERT_EQ(inserter->returns.size(), c.returnPressed ? 1u : 0u);
        // Without a captured target the Return is still pressed, but it is passed an empty target.
        if (c.returnPressed) EXPECT_EQ(inserter->returns[0].has_value(), c.target.has_value());
    }
}

TEST_F(ComposeActionsTest, TheDelayedReturnDoesNotNeedTheSession) {
    composeText("Send this");
    panel->callbacks.onCommitAndSend();
    // The app is destroyed while the Return is still pending. The delayed task therefore must not
    // refer to the app and has to carry the target with it.
    app.reset();
    advance(400ms);
    EXPECT_EQ(inserter->returns.size(), 1u);
}

TEST_F(ComposeActionsTest, AHandEditIsCommittedAndItsCorrectionsReported) {
    composeText("Meet me at the stasion at noon");
    panel->typeText("Meet me at the station at noon!");
    panel->callbacks.onCommit();
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "Meet me at the station at noon!");
    // The composed text is compared with the committed one word by word, and punctuation belongs
    // to the word: "noon" and "noon!" count as a correction just like "stasion" and "station".
    EXPECT_THAT(relay->corrections,
                ElementsAre(FakeRelayServices::Correction{"stasion", "station", "org.example.Editor"},
                            FakeRelayServices::Correction{"noon", "noon!", "org.example.Editor"}));
}

TEST_F(ComposeActionsTest, StructureReplacesTheTextAndUndoRestoresIt) {
    // Only structure requests get a new text; any other mode gets its input back, so composing
    // leaves the text alone.
    relay->polisher = [](const PolishRequest& r) {
        return r.mode == "structure" ? std::string("- Buy milk\n- Call Anna") : r.text;
    };
    composeText("buy milk and call anna");
    panel->callbacks.onStructure();
    // The loading sign appears within the callback, before the relay has answered; settle then
    // brings the answer.
    EXPECT_TRUE(panel->loading);
    settle();
    const PolishRequest& request = relay->polishRequests.back();
    EXPECT_EQ(request.mode, "structure");
    EXPECT_EQ(request.text, "buy milk and call anna");
    EXPECT_EQ(request.token, "fresh-token");
    EXPECT_EQ(request.appId, "org.example.Editor");
    EXPECT_EQ(request.context, "Dear team,");
    EXPECT_EQ(request.sessionId, app->currentSessionId());
    EXPECT_EQ(request.editCommand, std::nullopt);
    EXPECT_FALSE(panel->loading);
    EXPECT_EQ(panel->text, "- Buy milk\n- Call Anna");
    EXPECT_EQ(app->compositionText(), "- Buy milk\n- Call Anna");
    // The baseline for later corrections moves to the structured text, so that the relay's own
    // changes are not reported as edits by the user.
    EXPECT_EQ(app->originalCompositionText(), "- Buy milk\n- Call Anna");
    EXPECT_THAT(app->compositionHistory(), ElementsAre("buy milk and call anna"));
    EXPECT_TRUE(panel->undo);

    // Undo takes the newest entry off the history and puts it into both the app and the panel.
    // With one entry, the stack is empty afterwards and undo is switched off again.
    panel->callbacks.onUndo();
    EXPECT_EQ(app->compositionText(), "buy milk and call anna");
    EXPECT_EQ(panel->text, "buy milk and call anna");
    EXPECT_FALSE(panel->undo);
    EXPECT_TRUE(app->compositionHistory().empty());
    // The baseline of the corrections stays the structured text.
    EXPECT_EQ(app->originalCompositionText(), "- Buy milk\n- Call Anna");
    const auto undo = records("composition_undo");
    ASSERT_EQ(undo.size(), 1u);
    // The depth is counted after the entry has been taken off, so undoing the only step gives 0.
    EXPECT_EQ(undo[0].at("data"), (nlohmann::json{{"history_depth", "0"}}));
    EXPECT_EQ(undo[0].at("session_id"), *app->currentSessionId());

    // An empty stack: nothing at all.
    const auto calls = panel->calls.size();
    panel->callbacks.onUndo();
    // The number of panel calls stands still, so an undo without history does not even refresh the
    // panel.
    EXPECT_EQ(panel->calls.size(), calls);
    EXPECT_EQ(records("composition_undo").size(), 1u);
}

TEST_F(ComposeActionsTest, StructureWithoutEffectShowsTheHint) {
    for (const std::string text : {"Meet at noon", " Meet at noon "}) {
        SCOPED_TRACE(text);
        restart();
        settings->setBool("smartPolish", false);
        composeText(text);
        panel->callbacks.onStructure();
        settle();
        EXPECT_EQ(panel->errorHint, "Structure had no effect");
        EXPECT_FALSE(panel->loading);
        // The text stays exactly as composed, outer spaces included. No history entry is made,
        // since an undo would bring back the same text.
        EXPECT_EQ(app->compositionText(), text);
        EXPECT_TRUE(app->compositionHistory().empty());
        EXPECT_FALSE(panel->undo);
    }
}

TEST_F(ComposeActionsTest, OnlyTheNewestStructureResultIsApplied) {
    int request = 0;
    relay->polisher = [&](const PolishRequest& r) {
        return r.mode == "structure" ? "Structured " + std::to_string(++request) : r.text;
    };
    composeText("a list of things");
    panel->callbacks.onStructure();
    // The second request starts while the first is still open, and from the same text, because no
    // result has been applied yet.
    panel->callbacks.onStructure();
    settle();
    EXPECT_EQ(request, 2);
    EXPECT_EQ(app->compositionText(), "Structured 2");
    // A single entry shows that the first result was dropped and not applied and then replaced;
    // otherwise "Structured 1" would be in the history too.
    EXPECT_THAT(app->compositionHistory(), ElementsAre("a list of things"));
    // The outdated result must not hide the loading sign, which by then belongs to the newer
    // request.
    EXPECT_EQ(std::count(panel->calls.begin(), panel->calls.end(), "hideLoading"), 1);
}

// A result that comes back after the session moved on changes nothing.
TEST_F(ComposeActionsTest, StaleStructureResultsChangeNothing) {
    const std::vector<std::string> ends{"commit", "cancel", "spoken edit"};
    for (const std::string& end : ends) {
        SCOPED_TRACE(end);
        restart();
        settings->setBool("smartPolish", false);
        composeText("a list of things");
        relay->holdPolish = true;
        panel->callbacks.onStructure();
        // Lets the request reach the relay, which holds its answer, so that the session moves on
        // while the result is outstanding.
        settle();
        ASSERT_TRUE(relay->polishHeld());
        if (end == "commit") panel->callbacks.onCommit();
        if (end == "cancel") panel->callbacks.onCancel();
        if (end == "spoken edit") pressKey();
        // The snapshot is taken after the ending action, which changes the panel itself. Any
        // difference found below can then come only from the late answer.
        const auto calls = panel->calls.size();
        const auto text = app->compositionText();
        const auto loading = panel->loading;
        relay->completePolish("Structured");
        settle();
        EXPECT_EQ(panel->calls.size(), calls);
        // Compared with the value before the answer, not with false, as the three endings need not
        // leave the loading sign in the same state.
        EXPECT_EQ(panel->loading, loading);
        EXPECT_EQ(app->compositionText(), text);
        EXPECT_TRUE(app->compositionHistory().empty());
    }
}

// While a spoken edit records, only cancel acts, and it says so.
TEST_F(ComposeActionsTest, DuringASpokenEditOnlyCancelActs) {
    composeText("Meet at noon");
    pressKey();
    advance(100ms);
    settle();
    ASSERT_EQ(app->state.get(), RecordingState::recording);
    // Composing may have made requests of its own, so the check below compares with this count and
    // not with 0.
    const auto polishes = relay->polishRequests.size();
    panel->callbacks.onCommit();
    panel->callbacks.onCommitAndSend();
    panel->callbacks.onStructure();
    panel->callbacks.onUndo();
    panel->callbacks.onEnhance();
    panel->callbacks.onTranslate();
    settle();
    EXPECT_EQ(app->state.get(), RecordingState::recording);
    EXPECT_TRUE(inserter->insertions.empty());
    EXPECT_EQ(relay->polishRequests.size(), polishes);
    EXPECT_TRUE(relay->enhanceClients.empty());
    EXPECT_TRUE(usage->named("result_action").empty());

    // Cancelling a spoken edit ends the whole session, not just the recording: the state goes to
    // idle and the microphone is released.
    panel->callbacks.onCancel();
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(audio->capturing);
    const auto cancel = records("composition_cancel");
    ASSERT_EQ(cancel.size(), 1u);
    EXPECT_EQ(cancel[0].at("data"), (nlohmann::json{{"state", "recording"}, {"voice_edit", "true"}}));
    EXPECT_EQ(lastAction().at("action"), "cancel");
}

TEST_F(ComposeActionsTest, CancelWhenIdleDoesNothing) {
    // Makes the app without composing anything, so it is idle and has no session to cancel.
    makeAppState();
    panel->installCallbacks(app->panelCallbacks());
    panel->callbacks.onCancel();
    EXPECT_TRUE(records("composition_cancel").empty());
    EXPECT_TRUE(usage->events().empty());
    EXPECT_TRUE(panel->calls.size() == 1u);  // installCallbacks only
}

TEST_F(ComposeActionsTest, ThirtySecondsWithoutAnActionCancel) {
    composeText("Meet at noon");
    const auto session = app->currentSessionId();
    // One millisecond short of 30 s the text still waits; the next one ends the session.
    advance(29999ms);
    EXPECT_EQ(app->state.get(), RecordingState::composition);
    advance(1ms);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    const auto all = events();
    // Has to be fatal: with fewer than two events, end() - 2 below would point before the start of
    // the vector.
    ASSERT_GE(all.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(all.end() - 2, all.end()),
                ElementsAre("inactivity_timeout", "composition_cancel"));
    EXPECT_EQ(records("inactivity_timeout").at(0).at("session_id"), *session);
    EXPECT_EQ(records("composition_cancel").at(0).at("data"),
              (nlohmann::json{{"state", "composition"}, {"voice_edit", "false"}}));
    // The timeout takes the same way out as a cancel by the user, with the same usage row, and the
    // text is not inserted.
    EXPECT_EQ(lastAction().at("action"), "cancel");
    EXPECT_TRUE(inserter->insertions.empty());
}

// Which actions at second 29 postpone the timeout to 30 s after them.
TEST_F(ComposeActionsTest, ActionsThatRestartTheTimeout) {
    struct Case {
        std::string action;
        bool restarts;
    };
    // Undo counts as an action only if it has something to undo. An empty undo at second 29 leaves
    // the old deadline, so the session ends at second 30.
    for (const Case& c : std::vector<Case>{{"structure", true},
                                           {"undo with history", true},
                                           {"undo without history", false},
                                           {"typing", true}}) {
        SCOPED_TRACE(c.action);
        restart();
        settings->setBool("smartPolish", false);
        relay->polisher = [](const PolishRequest& r) { return r.mode == "structure" ? std::string("B") : r.text; };
        composeText("A");
        // Gives undo something to restore. This happens before the start time is taken, so it does
        // not shift the deadlines below.
        if (c.action == "undo with history") {
            panel->callbacks.onStructure();
            settle();
        }
        const Duration start = executor->elapsed();
        advance(29s);
        if (c.action == "structure") panel->callbacks.onStructure();
        if (c.action.starts_with("undo")) panel->callbacks.onUndo();
        if (c.action == "typing") panel->typeText("A, edited by hand");
        settle();
        // Goes to exactly 30 s after the start, whatever time has passed since, which is where the
        // original deadline would strike.
        advance(start + 30s - executor->elapsed());
        EXPECT_EQ(app->state.get(), c.restarts ? RecordingState::composition : RecordingState::idle);
        if (!c.restarts) continue;
        // The action at second 29 moves the deadline to second 59. The clock is at 30, so 29 s
        // less a millisecond is just before it.
        advance(29s - 1ms);
        EXPECT_EQ(app->state.get(), RecordingState::composition);
        advance(1ms);
        EXPECT_EQ(app->state.get(), RecordingState::idle);
    }
}

TEST_F(ComposeActionsTest, TheTimeoutCountsWhileTheComputerSleeps) {
    composeText("Meet at noon");
    advance(10s);
    sleepComputer(25s);
    // Only 11 s pass awake, but 10 + 25 + 1 = 36 s pass in all. The deadline must use a clock that
    // runs on during sleep, and it takes effect once the computer is awake again.
    advance(1s);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_EQ(records("inactivity_timeout").size(), 1u);
}

}  // namespace
}  // namespace wistrel::test
