/*
 * Walks one compose session from key press to paste: dictation fills the panel, the relay
 * restructures and enhances the text, an undo and a hand edit follow, and the result is committed
 * with Return. The test plays the user by calling the app's key callbacks and the panel's
 * callbacks, and plays the relay by queueing its replies before the action that asks for them.
 * Timers run on the virtual clock of the executor, while relay traffic takes real time, so the
 * code alternates between advanceBy() and await(). The outcome is read from what the fakes
 * recorded: key events, relay requests, usage rows and log records.
 */
#include <gmock/gmock.h>

#include "App/AppState.h"
#include "App/RelayClientServices.h"
#include "App/TextInserterInsertion.h"
#include "Managers/TextInserter.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeCorrectionMonitor.h"
#include "support/FakeEngineMaker.h"
#include "support/FakeFloatingPanel.h"
#include "support/FakeKeySynthesizer.h"
#include "support/FakePasteboard.h"
#include "support/FakeUsageRecorder.h"
#include "support/FakeUserNotifier.h"
#include "support/FakeWorkspace.h"
#include "support/ScriptedEngine.h"
#include "support/net/RelayClientFixture.h"
#include "Utils/KeychainHelper.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace std::chrono_literals;
using Event = FakeKeySynthesizer::Event;

// The application in front during the whole session. Its id has to come back as app_id in the
// correction reports.
const RunningApplication kEditor{4242, "org.example.Editor", 0x2a00007};

// Notes what the clipboard held at each paste chord.
class ChordKeys : public FakeKeySynthesizer {
public:
    ChordKeys(const Executor* clock, std::shared_ptr<FakePasteboard> pasteboard)
        : FakeKeySynthesizer(clock), pasteboard_(std::move(pasteboard)) {}
    // The clipboard is read before the chord is passed on, so the entry is what the target
    // application would have pasted at that moment, whatever the clipboard holds later. A
    // clipboard without text is noted as an empty string.
    Result<void> postPaste(PasteChord chord) override {
        pasted.push_back(pasteboard_->text().value_or(""));
        return FakeKeySynthesizer::postPaste(chord);
    }
    std::vector<std::string> pasted;

private:
    std::shared_ptr<FakePasteboard> pasteboard_;
};

// A compose session through the real AppState, its relay clients against the
// fake relay over real sockets, and the real text inserter over fake desktop
// ports, in virtual time.
class ComposeSessionTest : public RelayClientFixture {
protected:
    void SetUp() override {
        RelayClientFixture::SetUp();
        // The inserter is reset here and again in TearDown(), so that no case begins with what
        // another one left in it.
        TextInserter::resetForTesting();
        keys = std::make_shared<ChordKeys>(executor.get(), pasteboard);
        workspace = std::make_shared<FakeWorkspace>(executor.get());
        workspace->frontmost = kEditor;
        workspace->running = {kEditor};
        Platform& platform = Platform::current();
        platform.accessibility = accessibility;
        platform.pasteboard = pasteboard;
        platform.keys = keys;
        platform.workspace = workspace;
        platform.settings = settings;
        platform.secrets = secrets;
        // Without accessibility trust the text goes through the clipboard.
        accessibility->trusted = false;
        ASSERT_TRUE(KeychainHelper::setRelayToken("relay-token"));
        settings->setBool("composeMode", true);
        settings->setBool("smartPolish", false);
    }
    void TearDown() override {
        // The order matters: the callbacks come from the app, so they are dropped before it. The
        // two virtual minutes then let timers that are still queued run out while the executor and
        // the fakes exist, and only after that are the inserter and the base fixture taken down.
        keyCallbacks = {};
        app.reset();
        executor->advanceBy(2min);
        TextInserter::resetForTesting();
        RelayClientFixture::TearDown();
    }

    void makeApp() {
        // Background jobs run inline, so such a job is finished when the call that started it
        // returns. The second argument makes the speech engine: each call stores a new
        // ScriptedEngine in `engine`, which lets the test script the very one the app is using.
        app = AppState::create(AppStateDependencies{.executor = executor,
                                                    .settings = settings,
                                                    .audio = audio,
                                                    .panel = panel,
                                                    .corrections = corrections,
                                                    .usage = usage,
                                                    .relay = std::make_shared<RelayClientServices>(),
                                                    .inserter = std::make_shared<TextInserterInsertion>(),
                                                    .notifier = std::make_shared<FakeUserNotifier>(),
                                                    .engines = std::make_shared<FakeEngineMaker>(executor.get()),
                                                    .runInBackground = [](std::function<void()> job) { job(); }},
                               [this] {
                                   engine = std::make_shared<ScriptedEngine>(executor.get());
                                   return engine;
                               });
        keyCallbacks = app->keyCallbacks();
    }
    // Runs the main executor (virtual time stands still) until `done`.
    bool await(const std::function<bool()>& done) { return executor->runUntil(done, 20s); }
    // The event names of all log records, in the order logRecords() gives them.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& record : logRecords()) out.push_back(record.at("event"));
        return out;
    }

    std::shared_ptr<FakeAccessibility> accessibility = std::make_shared<FakeAccessibility>();
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    // Null until SetUp(), which builds both it and the workspace on the executor.
    std::shared_ptr<ChordKeys> keys;
    std::shared_ptr<FakeWorkspace> workspace;
    std::shared_ptr<FakeAudioCapture> audio = std::make_shared<FakeAudioCapture>();
    std::shared_ptr<FakeFloatingPanel> panel = std::make_shared<FakeFloatingPanel>();
    std::shared_ptr<FakeCorrectionMonitor> corrections = std::make_shared<FakeCorrectionMonitor>();
    std::shared_ptr<FakeUsageRecorder> usage = std::make_shared<FakeUsageRecorder>();
    // Null until the app asks the factory in makeApp() for an engine, so a test may use it only
    // after a recording has begun.
    std::shared_ptr<ScriptedEngine> engine;
    std::shared_ptr<AppState> app;
    AppState::KeyCallbacks keyCallbacks;
};

// One long case on purpose of its steps: each one works on the text the step before it left in the
// panel, so they can't be reordered or run alone.
TEST_F(ComposeSessionTest, DictateStructureEnhanceUndoEditAndSend) {
    makeApp();

    // Dictation into the panel.
    keyCallbacks.onKeyDown();
    executor->advanceBy(100ms);
    ASSERT_EQ(app->state.get(), RecordingState::recording);
    engine->emitPartial("meet me at the", true);
    ASSERT_TRUE(await([&] { return panel->text == "meet me at the"; }));
    // Set before the key is released, since stopping the engine is what delivers this text. The
    // misspelt word stays in until the hand edit and becomes one of the reported corrections.
    engine->finalText = "meet me at the stasion at noon";
    executor->advanceBy(1500ms);
    // A release arrives as two callbacks, the immediate one first. By now the key has been down
    // for 1.6 virtual seconds.
    keyCallbacks.onKeyUpImmediate();
    keyCallbacks.onKeyUp();
    executor->advanceBy(400ms);
    ASSERT_TRUE(await([&] { return app->state.get() == RecordingState::composition; }));
    EXPECT_EQ(panel->text, "meet me at the stasion at noon");
    // Taken while the session is open, for the comparison with the usage rows after the commit.
    const std::string session = *app->currentSessionId();

    // Tab: the relay restructures the text.
    relay->enqueue("/api/polish", FakeResponse::json(200, {{"text", "Meet me at the stasion at noon."}}));
    panel->callbacks.onStructure();
    // This relies on onStructure() having set `loading` by the time it returns. Otherwise the wait
    // would end at once, with the old text still in the panel.
    ASSERT_TRUE(await([&] { return !panel->loading; }));
    EXPECT_EQ(panel->text, "Meet me at the stasion at noon.");
    const auto structure = nlohmann::json::parse(relay->requests("/api/polish").at(0).body);
    EXPECT_EQ(structure.at("mode"), "structure");
    EXPECT_EQ(structure.at("text"), "meet me at the stasion at noon");

    // Ctrl+E: the enhanced text streams in three pieces.
    relay->enqueue("/api/enhance",
                   FakeResponse::eventStream({"data: {\"type\":\"skill\",\"skill\":\"polite\",\"name\":\"Polite\"}\n\n",
                                              "data: {\"type\":\"delta\",\"text\":\"Meet me \"}\n\n",
                                              "data: {\"type\":\"delta\",\"text\":\"at the stasion \"}\n\n",
                                              "data: {\"type\":\"delta\",\"text\":\"at noon!\"}\n\n",
                                              "data: {\"type\":\"done\",\"total_chars\":31}\n\n"}));
    panel->callbacks.onEnhance();
    ASSERT_TRUE(await([&] { return app->compositionPhase.get() == CompositionPhase::enhanced; }));
    // The deltas are joined as they stand, spaces included: 8 + 15 + 8 characters make the 31 that
    // the last event announces.
    EXPECT_EQ(panel->text, "Meet me at the stasion at noon!");
    // One update for each delta. The skill and done events add none, and the count covers all
    // calls the panel has recorded, so the earlier steps didn't use this call either.
    EXPECT_EQ(std::count(panel->calls.begin(), panel->calls.end(), "updateCompositionText"), 3);
    EXPECT_THAT(panel->skillLabels, ElementsAre(std::pair<std::string, std::string>{"polite", "Polite"}));
    const auto enhance = nlohmann::json::parse(relay->requests("/api/enhance").at(0).body);
    // The enhancement starts from the restructured text, not from the dictated one.
    EXPECT_EQ(enhance.at("text"), "Meet me at the stasion at noon.");

    // Ctrl+Z, then a hand edit, then Return while Alt is still held.
    panel->callbacks.onUndo();
    // Undo needs no relay, so the text is back when the callback returns.
    EXPECT_EQ(panel->text, "Meet me at the stasion at noon.");
    panel->typeText("Meet me at the station at noon.");
    keys->held = Modifier::alt;
    const Duration committedAt = executor->elapsed();
    // The commit below happens with Alt down. This releases it 700 ms of virtual time later,
    // during the 3 s advance.
    executor->postAfter(700ms, [this] { keys->held = 0; });
    panel->callbacks.onCommitAndSend();
    // The session is over as soon as the callback returns, while the paste is still waiting for
    // Alt.
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    executor->advanceBy(3s);

    // The edited text is pasted once Alt is up, and Return follows its chord.
    EXPECT_THAT(keys->pasted, ElementsAre("Meet me at the station at noon."));
    const auto names = keys->names();
    const auto chord = std::find(names.begin(), names.end(), "ctrl+v");
    const auto ret = std::find(names.begin(), names.end(), "return down");
    // Both have to be found before they are compared: a missing Return would leave `ret` at end(),
    // which comes after the chord and would satisfy the comparison.
    ASSERT_NE(chord, names.end());
    ASSERT_NE(ret, names.end());
    EXPECT_LT(chord, ret);
    // The position in names() is used as an index into `events`, so the two lists have to run in
    // parallel.
    const Event& returnDown = keys->events[static_cast<std::size_t>(ret - names.begin())];
    EXPECT_GT(returnDown.at - committedAt, 700ms);

    // The corrections of the hand edit against the enhanced baseline.
    ASSERT_TRUE(relay->waitForRequests("/api/corrections", 2));
    // The baseline is the enhanced text although it was undone. Against "Meet me at the stasion at
    // noon!" the sent text differs in two words; against the restructured text, which already
    // ended in "noon.", only "stasion" would differ.
    std::vector<std::pair<std::string, std::string>> reported;
    for (const auto& request : relay->requests("/api/corrections")) {
        const auto body = nlohmann::json::parse(request.body);
        reported.emplace_back(body.at("original"), body.at("corrected"));
        EXPECT_EQ(body.at("app_id"), "org.example.Editor");
    }
    // Each report is a request of its own: they may arrive in either order.
    EXPECT_THAT(reported, UnorderedElementsAre(std::pair<std::string, std::string>{"stasion", "station"},
                                               std::pair<std::string, std::string>{"noon!", "noon."}));

    // The usage rows and the records of the session.
    std::vector<std::string> rows;
    // The skill is appended only to rows that carry one, so "enhance_done auto" and a bare
    // "session_start" can be compared in one list.
    for (const auto& event : usage->events()) rows.push_back(event.event + (event.skill ? " " + *event.skill : ""));
    EXPECT_THAT(rows, ElementsAre("session_start", "skill_switch auto", "enhance_done auto", "result_action"));
    EXPECT_EQ(usage->named("result_action").at(0).data,
              (std::map<std::string, std::string>{{"action", "commit_send"}}));
    for (const auto& event : usage->events()) EXPECT_EQ(event.sessionId, session);
    const auto all = events();
    std::vector<std::string> compose;
    // Other components log in between, so only this prefix is kept. The exact list also shows that
    // restructuring and enhancing write no record with it.
    for (const auto& name : all)
        if (name.starts_with("composition_")) compose.push_back(name);
    EXPECT_THAT(compose, ElementsAre("composition_show", "composition_undo", "composition_commit"));
    EXPECT_NE(std::find(all.begin(), all.end(), "simulate_return"), all.end());
}

}  // namespace
}  // namespace wistrel::test
