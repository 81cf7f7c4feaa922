/*
 * Pins down AppState apart from any one way of ending a session: its initial values, how setting
 * defaults and stored values combine, when it counts as configured or recording, and what
 * resetToIdle clears. Settings are changed on a live AppState to show that they are read at each
 * use. The last test resets in the middle of an engine start, then lets that start finish and
 * checks that it cannot revive the session.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

class StateModelTest : public SessionFixture {};

TEST_F(StateModelTest, NewAppStateIsIdleAndRegistersTheDefaults) {
    // An unregistered setting reads as false, so the true seen after makeAppState() can come from
    // nothing but the registered default.
    EXPECT_FALSE(settings->boolean("smartPolish")) << "no default before the AppState";
    makeAppState();
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(app->isRecording());
    EXPECT_FALSE(app->micPermission.get());
    EXPECT_FALSE(app->accessibilityPermission.get());
    EXPECT_EQ(app->compositionPhase.get(), CompositionPhase::idle);
    EXPECT_EQ(app->tokenStatus.get(), TokenStatus::unknown);
    EXPECT_TRUE(settings->boolean("smartPolish"));
    EXPECT_FALSE(settings->boolean("composeMode"));
    EXPECT_FALSE(app->useAppleSpeech());
    EXPECT_FALSE(settings->boolean("launchAtLogin"));
    EXPECT_EQ(settings->string("selectedLanguage"), std::nullopt);
    EXPECT_TRUE(settings->stored().empty()) << "registering stores nothing";

    // A stored value wins, read at every use; removed, the default is back.
    settings->setBool("smartPolish", false);
    settings->setBool("useAppleSpeech", true);
    EXPECT_FALSE(settings->boolean("smartPolish"));
    EXPECT_TRUE(app->useAppleSpeech());
    settings->remove("smartPolish");
    settings->remove("useAppleSpeech");
    EXPECT_TRUE(settings->boolean("smartPolish"));
    EXPECT_FALSE(app->useAppleSpeech());
}

TEST_F(StateModelTest, IsConfiguredByTheSettingOrAStoredToken) {
    struct Case {
        bool apple;
        std::string token;
        bool configured;
    };
    makeAppState();
    // One AppState serves all rows, so an answer remembered from an earlier row would fail here.
    for (const auto& c : std::vector<Case>{{true, "", true}, {false, "", false}, {false, "t", true}}) {
        settings->setBool("useAppleSpeech", c.apple);
        relay->token = c.token;
        EXPECT_EQ(app->isConfigured(), c.configured) << c.apple << " '" << c.token << "'";
    }
}

TEST_F(StateModelTest, IsRecordingWhileStartingAndRecordingOnly) {
    makeAppState();
    std::vector<std::pair<RecordingState, bool>> seen;
    // isRecording() is read inside the observer, so it must already agree with the state being
    // announced. `seen` is declared first and therefore outlives the observer that writes to it.
    auto observing = app->state.observe([&](RecordingState s) { seen.emplace_back(s, app->isRecording()); });
    settings->setBool("composeMode", true);
    startRecording();
    lastEngine()->finalText = "text";
    holdAndRelease(1500ms);
    app->cancelComposition();
    EXPECT_EQ(seen, (std::vector<std::pair<RecordingState, bool>>{{RecordingState::starting, true},
                                                                  {RecordingState::recording, true},
                                                                  {RecordingState::stopping, false},
                                                                  {RecordingState::composition, false},
                                                                  {RecordingState::idle, false}}));
}

// resetToIdle ends the session's fields but not a running start, the panel or
// the monitoring of the last insertion; twice in a row is harmless.
TEST_F(StateModelTest, ResetToIdleLeavesTheRunningStartAndThePanelAlone) {
    makeAppState();
    // Holding the start keeps the engine's task unfinished while the session is reset around it.
    engines->prepare = [](ScriptedEngine& engine) { engine.holdStart = true; };
    pressKey();
    advance(100ms);
    // Shown by hand, so that a reset that hid the panel would be noticed.
    panel->show(true);
    const auto version = app->compositionVersion();
    app->resetToIdle();
    app->resetToIdle();
    // The version rises on each reset, even the second one, which starts from idle.
    EXPECT_EQ(app->compositionVersion(), version + 2);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(app->currentSessionId());
    EXPECT_FALSE(app->insertionTarget());
    EXPECT_FALSE(app->engine());
    EXPECT_FALSE(app->hasRecordingTask());
    EXPECT_TRUE(panel->visible);
    // Had the resets stopped the monitoring as well, two of them would have taken the count past
    // one.
    EXPECT_EQ(corrections->stopCalls, 1);

    // The start it left running finds its session over and lets its engine go.
    lastEngine()->completeStart();
    settle();
    EXPECT_EQ(records("engine_start_cancelled").size(), 1u);
    // The late engine is stopped once, and no usage event is sent for a session that never got to
    // record.
    EXPECT_EQ(lastEngine()->stopCalls(), 1);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_TRUE(usage->events().empty());
}

}  // namespace
}  // namespace wistrel::test
