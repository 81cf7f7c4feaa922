/*
 * Runs dictations from key press to inserted text against scripted engines, a fake panel and a
 * clock that the tests move by hand. A press takes the state from idle through starting to
 * recording; a release leads to stopping, and after a short grace the engine's final text is
 * inserted, polished first or held in the compose panel. A press in the compose panel records a
 * spoken edit of the held text instead. The tests follow this path through the event records, the
 * usage events and the fakes' call lists. Time and queued work move only through helpers such as
 * advance() and settle(), so their order matters.
 */
#include <regex>

#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

class DictationTest : public SessionFixture {};

TEST_F(DictationTest, OneNormalDictationWritesEveryRecordInOrderAndOneSessionEndRow) {
    relay->polisher = [](const PolishRequest&) { return std::string("Hello, world."); };
    makeAppState();

    startRecording();
    auto engine = lastEngine();
    ASSERT_TRUE(engine);
    audio->feed(AudioChunk(3200, 0));
    engine->emitPartial("hello wor", true);
    settle();
    EXPECT_EQ(panel->text, "hello wor");
    advance(2400ms);
    engine->emitFinal("hello world", true);
    // The text returned by the stop is what gets routed and inserted; other tests set finalText
    // without any emitFinal(). It has to be in place before the release, because the stop follows
    // from that.
    engine->finalText = "hello world";
    releaseKey();
    // Covers the grace between the release and the engine's stop. Words still on their way can
    // arrive in this time.
    advance(100ms);
    settle();

    // The order is part of the contract: the engine is connected before capture starts, and the
    // grace ends before the final text is awaited. The index checks below depend on these
    // positions.
    EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down", "recording_start", "engine_create",
                                      "engine_connecting", "connected", "capture_starting", "capture_started",
                                      "result_final", "hotkey_up", "key_up_immediate", "key_up", "key_up_handle",
                                      "recording_stop", "stop_grace_start", "stop_recording", "waiting_final",
                                      "insert_text", "monitor_start"));

    const auto all = records();
    const std::string sessionId = all.at(2).at("session_id");
    EXPECT_TRUE(std::regex_match(sessionId, std::regex("[0-9a-f]{8}"))) << sessionId;
    // The raw key events at 0, 1 and 9 to 11 carry no session id, even though 9 to 11 fall inside
    // a running session. From index 2 on, the other records share the id first seen in
    // recording_start.
    for (std::size_t i : {0u, 1u, 9u, 10u, 11u}) EXPECT_FALSE(all[i].contains("session_id")) << all[i].dump();
    for (std::size_t i = 2; i < all.size(); ++i) {
        if (i >= 9 && i <= 11) continue;
        EXPECT_EQ(all[i].value("session_id", ""), sessionId) << all[i].dump();
    }
    EXPECT_EQ(all[2].at("data"), (nlohmann::json{{"state", "starting"}}));
    EXPECT_EQ(all[3].at("component"), "relay");
    // The record holds the length of the token and not the token: "fresh-token" has 11 characters.
    EXPECT_EQ(all[3].at("data"), (nlohmann::json{{"lang", "auto"}, {"token_len", "11"}}));
    EXPECT_EQ(all[8].at("msg"), "hello world");
    EXPECT_EQ(all[12].at("data"), (nlohmann::json{{"state", "recording"}}));
    EXPECT_EQ(all[14].at("data"), (nlohmann::json{{"state", "stopping"}}));
    EXPECT_EQ(all[17].at("msg"), "Hello, world.");
    EXPECT_EQ(all[17].at("component"), "insertion");
    EXPECT_EQ(all[18].at("data"), (nlohmann::json{{"app", "org.example.Editor"}}));

    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "Hello, world.");
    // The insertion goes to the target with this pid, and the correction monitor checked further
    // down must watch the same process.
    EXPECT_EQ(inserter->insertions[0].target->pid, 4242);
    ASSERT_EQ(relay->polishRequests.size(), 1u);
    const PolishRequest& request = relay->polishRequests[0];
    EXPECT_EQ(request.text, "hello world");
    EXPECT_EQ(request.mode, "polish");
    EXPECT_EQ(request.language, "auto");
    EXPECT_EQ(request.token, "fresh-token");
    EXPECT_EQ(request.appId, "org.example.Editor");
    EXPECT_EQ(request.context, "Dear team,");
    EXPECT_EQ(request.sessionId, sessionId);
    // An edit command is what separates a spoken edit from a plain polish, so it must stay unset
    // here.
    EXPECT_FALSE(request.editCommand);
    EXPECT_EQ(engine->chunksFed(), 1);
    ASSERT_EQ(engines->made.size(), 1u);
    EXPECT_EQ(engines->made[0].sessionId, sessionId);
    EXPECT_EQ(engines->made[0].token, "fresh-token");

    auto starts = usage->named("session_start");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].appId, "org.example.Editor");
    EXPECT_EQ(starts[0].data, (std::map<std::string, std::string>{{"engine", "relay"}}));
    auto ends = usage->named("session_end");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].sessionId, sessionId);
    EXPECT_EQ(ends[0].appId, "org.example.Editor");
    EXPECT_FALSE(ends[0].skill || ends[0].provider || ends[0].latencyMs || ends[0].success || ends[0].errorCode);
    // The duration is 2400 ms of holding plus 100 ms of grace, which gives 2.5. The character
    // count is taken from the recognised "hello world" with 11 characters, not from the polished
    // text with 13.
    EXPECT_EQ(ends[0].data, (std::map<std::string, std::string>{
                                {"duration_s", "2.5"}, {"asr_chars", "11"}, {"engine", "relay"}}));
    EXPECT_EQ(usage->events().size(), 2u);

    // By now the engine, session id and panel are gone, but correction monitoring goes on after
    // the session. It is ended by the next key press.
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(app->engine());
    EXPECT_FALSE(app->currentSessionId());
    EXPECT_FALSE(panel->visible);
    EXPECT_TRUE(notifier->posts.empty());
    ASSERT_EQ(corrections->starts.size(), 1u);
    EXPECT_EQ(corrections->starts[0].insertedText, "Hello, world.");
    EXPECT_EQ(corrections->starts[0].pid, 4242);
}

TEST_F(DictationTest, TheNextKeyDownEndsTheMonitoringOfThePreviousInsertionFirst) {
    settings->setBool("smartPolish", false);
    makeAppState();
    startRecording();
    lastEngine()->finalText = "first";
    holdAndRelease(1500ms);
    ASSERT_TRUE(corrections->isWatching());
    const auto before = events().size();

    // No settle() follows, so the list stops before recording_start although the state is already
    // starting. That shows the old monitor ending ahead of the new recording's own work.
    pressKey();
    auto after = events();
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    EXPECT_THAT(after, ElementsAre("hotkey_down", "key_down", "monitor_end"));
    EXPECT_EQ(app->state.get(), RecordingState::starting);
}

TEST_F(DictationTest, NotConfiguredWithoutFactoryRefusesTheKeyAndAFactoryStartsOne) {
    // With neither a token nor a factory there is nothing to record with. The press still ends the
    // monitoring of an earlier insertion, but stops before an insertion target is captured.
    relay->token.clear();
    makeAppState();
    pressKey();
    settle();
    EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down", "not_configured"));
    EXPECT_EQ(records("not_configured")[0].at("level"), "warn");
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_EQ(corrections->stopCalls, 1);
    EXPECT_EQ(inserter->captures, 0);

    auto engine = std::make_shared<ScriptedEngine>(executor.get());
    // The token is still empty here. A factory engine needs no credential, so there is no renewal
    // and no engine_create record, while the usage event still names the engine "relay".
    makeAppState([engine] { return engine; });
    pressKey();
    advance(100ms);
    settle();
    EXPECT_EQ(app->state.get(), RecordingState::recording);
    EXPECT_EQ(relay->refreshCalls, 0);
    EXPECT_TRUE(records("engine_create").empty());
    EXPECT_EQ(usage->named("session_start").at(0).data->at("engine"), "relay");
}

// Which engine a recording gets, with what language, and what "session_start" reports.
TEST_F(DictationTest, EngineChoiceFollowsTheSettings) {
    struct Case {
        bool apple;
        // An empty optional means that the setting is removed, which must be reported as "auto".
        std::optional<std::string> language;
        std::string kind, lang, record, usageValue;
    };
    const std::vector<Case> cases{
        {false, std::nullopt, "relay", "auto", "engine_create", "relay"},
        {false, "de-DE", "relay", "de-DE", "engine_create", "relay"},
        {true, std::nullopt, "apple", "auto", "engine_create_apple", "apple"},
        {true, "en-US", "apple", "en-US", "engine_create_apple", "apple"},
    };
    // Built once for all cases: each recording has to read the settings anew when it starts. The
    // lists grow from case to case, which is why the checks look at back().
    makeAppState();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + " " + c.lang);
        settings->setBool("useAppleSpeech", c.apple);
        if (c.language) settings->setString("selectedLanguage", *c.language);
        else settings->remove("selectedLanguage");
        startRecording();
        EXPECT_EQ(engines->made.back().kind, c.kind);
        EXPECT_EQ(engines->made.back().language, c.lang);
        auto created = records(c.record);
        ASSERT_FALSE(created.empty());
        EXPECT_EQ(created.back().at("data").at("lang"), c.lang);
        EXPECT_EQ(usage->named("session_start").back().data->at("engine"), c.usageValue);
        // Brings the state back to idle, so that the next case's press starts a fresh recording.
        holdAndRelease(1200ms);
        EXPECT_EQ(app->state.get(), RecordingState::idle);
    }
}

// Where the final text goes, by the first rule that applies.
TEST_F(DictationTest, RoutingTable) {
    struct Case {
        const char* name;
        bool compose, polish;
        std::string finalText;
        RecordingState end;
        std::vector<std::string> inserted;
        size_t polishes;
        bool sessionEnd;
    };
    // Compose mode is tested before polishing, so its text is held without a polish request. Blank
    // text skips both and goes the direct way, where nothing is inserted but the session still
    // ends. Direct text keeps its outer blanks: " two words " arrives unchanged.
    const std::vector<Case> cases{
        {"direct", false, false, " two words ", RecordingState::idle, {" two words "}, 0, true},
        {"smart polish", false, true, "um hello there", RecordingState::idle, {"POLISHED"}, 1, true},
        {"compose mode", true, true, " held text ", RecordingState::composition, {}, 0, false},
        {"compose, blank text falls to direct", true, true, "  ", RecordingState::idle, {}, 0, true},
        {"smart polish, blank polished text", false, true, "four", RecordingState::idle, {}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case fresh counters, since the checks below compare whole totals. The
        // settings have to be written after it.
        restart();
        settings->setBool("composeMode", c.compose);
        settings->setBool("smartPolish", c.polish);
        relay->polisher = [&c](const PolishRequest&) {
            return std::string(c.finalText == "four" ? " \n" : "POLISHED");
        };
        makeAppState();
        startRecording();
        lastEngine()->finalText = c.finalText;
        holdAndRelease(1500ms);
        EXPECT_EQ(app->state.get(), c.end);
        std::vector<std::string> inserted;
        for (const auto& i : inserter->insertions) inserted.push_back(i.text);
        EXPECT_THAT(inserted, ElementsAreArray(c.inserted));
        EXPECT_EQ(relay->polishRequests.size(), c.polishes);
        // Text held for composing leaves its session open, so session_end is not sent yet.
        EXPECT_EQ(usage->named("session_end").size(), c.sessionEnd ? 1u : 0u);
        if (c.end == RecordingState::composition) {
            EXPECT_EQ(app->compositionText(), c.finalText);
            EXPECT_EQ(app->originalCompositionText(), c.finalText);
            EXPECT_TRUE(panel->composing);
            EXPECT_EQ(panel->text, c.finalText);
            EXPECT_FALSE(app->engine());
            EXPECT_EQ(events().back(), "composition_show");
            EXPECT_TRUE(app->hasInactivityTimer());
        } else {
            EXPECT_FALSE(panel->visible);
            // The record is written even when the text was blank and nothing reached the inserter.
            // Monitoring, in contrast, starts only for a real insertion.
            EXPECT_EQ(records("insert_text").size(), 1u);
            EXPECT_EQ(corrections->starts.size(), c.inserted.size());
        }
    }
}

TEST_F(DictationTest, SpokenEditAppliesTheCommandToTheComposeText) {
    settings->setBool("composeMode", true);
    makeAppState();
    startRecording();
    lastEngine()->finalText = "Meet at noon";
    holdAndRelease(1500ms);
    ASSERT_EQ(app->state.get(), RecordingState::composition);
    // The version goes up by one when the edit starts and by one more when its result is applied,
    // so a finished edit ends at version + 2.
    const auto version = app->compositionVersion();
    const auto firstSession = app->currentSessionId();

    relay->polisher = [](const PolishRequest& r) {
        return r.editCommand == "make it three" ? std::string("Meet at three") : r.text;
    };
    pressKey();
    EXPECT_EQ(app->compositionVersion(), version + 1);
    EXPECT_TRUE(app->isVoiceEditRecording());
    // The inactivity timer must not run out while the user is speaking; it is set again once the
    // panel is back.
    EXPECT_FALSE(app->hasInactivityTimer());
    EXPECT_EQ(records("voice_edit_start").at(0).at("session_id"), *firstSession);
    advance(100ms);
    settle();
    ASSERT_EQ(app->state.get(), RecordingState::recording);
    // The panel is cleared to show the spoken command, while the text being edited stays in the
    // app state.
    EXPECT_EQ(panel->text, "");
    // The command is trimmed before it is sent. With its blanks it would not match the polisher's
    // comparison, and the text would come back unchanged.
    lastEngine()->finalText = " make it three ";
    // A spoken edit is never too short.
    holdAndRelease(300ms);

    EXPECT_EQ(app->state.get(), RecordingState::composition);
    EXPECT_EQ(app->compositionText(), "Meet at three");
    // The first text stays as the original through later edits, while the history receives the
    // text that each applied edit replaces. Here both are "Meet at noon".
    EXPECT_EQ(app->originalCompositionText(), "Meet at noon");
    EXPECT_THAT(app->compositionHistory(), ElementsAre("Meet at noon"));
    EXPECT_EQ(app->compositionVersion(), version + 2);
    EXPECT_TRUE(panel->undo);
    EXPECT_FALSE(panel->loading);
    EXPECT_EQ(panel->text, "Meet at three");
    EXPECT_TRUE(app->hasInactivityTimer());
    const PolishRequest& edit = relay->polishRequests.back();
    EXPECT_EQ(edit.mode, "edit");
    EXPECT_EQ(edit.text, "Meet at noon");
    EXPECT_EQ(edit.editCommand, "make it three");
    EXPECT_TRUE(inserter->insertions.empty());
    EXPECT_TRUE(usage->named("session_end").empty());
}

// A result that equals the trimmed compose text changed nothing; a blank
// command makes no request.
TEST_F(DictationTest, SpokenEditWithoutEffectKeepsTheComposeText) {
    struct Case {
        std::string command;
        size_t requests;
        std::optional<std::string> hint;
    };
    for (const auto& c : std::vector<Case>{{"do nothing", 1, "Edit had no effect"}, {"  ", 0, std::nullopt}}) {
        SCOPED_TRACE(c.command);
        restart();
        settings->setBool("composeMode", true);
        settings->setBool("smartPolish", false);
        makeAppState();
        startRecording();
        // The outer blanks matter here: a reply of "Meet at noon" differs from the held text but
        // equals its trimmed form, so it counts as no effect and the blanks are kept.
        lastEngine()->finalText = " Meet at noon ";
        holdAndRelease(1500ms);
        const auto version = app->compositionVersion();
        pressKey();
        advance(100ms);
        settle();
        lastEngine()->finalText = c.command;
        holdAndRelease(500ms);
        EXPECT_EQ(app->state.get(), RecordingState::composition);
        EXPECT_EQ(relay->polishRequests.size(), c.requests);
        EXPECT_EQ(panel->errorHint, c.hint);
        EXPECT_EQ(panel->text, " Meet at noon ");
        EXPECT_EQ(app->compositionText(), " Meet at noon ");
        EXPECT_TRUE(app->compositionHistory().empty());
        // Only the start of the edit raised the version. Nothing was applied, so there is no
        // second step, no history entry and no undo.
        EXPECT_EQ(app->compositionVersion(), version + 1);
        EXPECT_FALSE(panel->undo);
        EXPECT_FALSE(panel->loading);
    }
}

TEST_F(DictationTest, ClosingThePanelWhileRecordingStopsAsAReleaseWithoutSuppressing) {
    settings->setBool("smartPolish", false);
    makeAppState();
    startRecording();
    lastEngine()->finalText = "closed by hand";
    advance(1500ms);
    const auto from = events().size();
    keys.onManualClose();
    auto tail = events();
    tail.erase(tail.begin(), tail.begin() + static_cast<long>(from));
    // There is no hotkey_up, key_up_immediate or key_up here, because closing the panel joins the
    // release path at its handler. Partials are therefore not suppressed, as the next
    // emitPartial() shows.
    EXPECT_THAT(tail, ElementsAre("window_close_manual", "key_up_handle", "recording_stop"));
    EXPECT_EQ(app->state.get(), RecordingState::stopping);
    EXPECT_FALSE(audio->capturing);
    EXPECT_TRUE(panel->loading);
    lastEngine()->emitPartial("still flowing", true);
    settle();
    EXPECT_EQ(app->lastRecognizedText(), "still flowing");
    advance(100ms);
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "closed by hand");

    // The release that follows finds nothing to stop.
    releaseKey();
    // The late release is still recorded, with the state it met. Since that is idle, no second
    // insertion follows.
    EXPECT_EQ(records("key_up_handle").back().at("data"), (nlohmann::json{{"state", "idle"}}));
    EXPECT_EQ(inserter->insertions.size(), 1u);
}

}  // namespace
}  // namespace wistrel::test
