/*
 * Drives the enhance, translate and skill actions through the panel's callbacks, with a fake relay
 * client standing for each request. A test composes a text, presses an action, then plays the
 * server by calling delta, done or error on the client, and compares two texts: the one the panel
 * shows and the one the app holds. Streamed pieces reach only the panel; the app's text changes on
 * completion. Usage rows and log records show what was reported. Virtual time moves only through
 * the fixture, so timeouts are exact.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class EnhanceTest : public SessionFixture {
protected:
    // smartPolish is off for these tests. Those that call restart() switch it off again before
    // composing.
    void SetUp() override {
        SessionFixture::SetUp();
        settings->setBool("smartPolish", false);
    }
    // Clients are indexed in the order the requests were made. at() throws when no such client
    // exists, so a request that was never started fails the test instead of reading past the end.
    std::shared_ptr<FakeEnhanceClient> client(std::size_t index) const { return relay->enhanceClients.at(index); }
    // A row without a skill appears as "-", so it still counts and keeps its place in the order.
    std::vector<std::string> skillSwitches() const {
        std::vector<std::string> out;
        for (const auto& row : usage->named("skill_switch")) out.push_back(row.skill.value_or("-"));
        return out;
    }
};

TEST_F(EnhanceTest, StreamedPiecesGrowThePanelAndCompletionIsUndoable) {
    composeText("meet at noon");
    const auto session = app->currentSessionId();
    panel->callbacks.onEnhance();
    ASSERT_EQ(relay->enhanceClients.size(), 1u);
    // The reference stays valid after the temporary shared_ptr is gone, because
    // relay->enhanceClients still owns the client.
    const EnhanceRequest& request = *client(0)->request;
    EXPECT_EQ(request.text, "meet at noon");
    EXPECT_EQ(request.skillId, "auto");
    EXPECT_EQ(request.token, "fresh-token");
    EXPECT_EQ(request.installId, "INSTALL-ID");
    EXPECT_EQ(request.appId, "org.example.Editor");
    EXPECT_EQ(request.context, "Dear team,");
    EXPECT_EQ(request.sessionId, session);
    EXPECT_EQ(app->compositionPhase.get(), CompositionPhase::enhancing);
    EXPECT_EQ(panel->skill, "auto");
    EXPECT_TRUE(panel->loading);

    client(0)->skill("polite", "Polite");
    EXPECT_THAT(panel->skillLabels, ElementsAre(std::pair<std::string, std::string>{"polite", "Polite"}));
    std::vector<std::string> shown;
    for (const std::string piece : {"Shall we ", "meet at ", "noon?"}) {
        // Each delta carries only the new piece, and the panel shows the sum of the pieces so far.
        client(0)->delta(piece);
        shown.push_back(panel->text);
    }
    EXPECT_THAT(shown, ElementsAre("Shall we ", "Shall we meet at ", "Shall we meet at noon?"));
    EXPECT_EQ(app->compositionText(), "meet at noon");  // unchanged while streaming

    client(0)->done(22);
    EXPECT_EQ(app->compositionText(), "Shall we meet at noon?");
    // The result also replaces the original text, so the history entry checked next is what still
    // holds "meet at noon" for undo.
    EXPECT_EQ(app->originalCompositionText(), "Shall we meet at noon?");
    EXPECT_THAT(app->compositionHistory(), ElementsAre("meet at noon"));
    EXPECT_TRUE(panel->undo);
    EXPECT_FALSE(panel->loading);
    EXPECT_EQ(panel->skill, std::nullopt);
    EXPECT_EQ(app->compositionPhase.get(), CompositionPhase::enhanced);
    const auto done = usage->named("enhance_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].skill, "auto");
    EXPECT_EQ(done[0].sessionId, session);
    EXPECT_EQ(done[0].data, std::nullopt);
    EXPECT_THAT(skillSwitches(), ElementsAre("auto"));

    panel->callbacks.onUndo();
    EXPECT_EQ(app->compositionText(), "meet at noon");
    EXPECT_EQ(panel->text, "meet at noon");
}

// The completion restarts the 30 s, the start of a request does not.
TEST_F(EnhanceTest, OnlyTheCompletionRestartsTheInactivityTimer) {
    // Counted from here, the request starts at 20 s and completes at 29 s. The session is still
    // open at 58 s and ends at 59 s, 30 s after the completion. Without that restart it would have
    // ended during the 29 s step.
    composeText("meet at noon");
    advance(20s);
    panel->callbacks.onTranslate();
    advance(9s);
    client(0)->delta("à midi");
    client(0)->done();
    advance(29s);
    EXPECT_EQ(app->state.get(), RecordingState::composition);
    advance(1s);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
}

TEST_F(EnhanceTest, WithoutARelayTokenNothingIsSent) {
    for (const std::string action : {"enhance", "translate"}) {
        SCOPED_TRACE(action);
        restart();
        settings->setBool("smartPolish", false);
        composeText("meet at noon");
        // The token is cleared after composing, so only the action itself meets its absence.
        relay->token.clear();
        if (action == "enhance") panel->callbacks.onEnhance();
        else panel->callbacks.onTranslate();
        EXPECT_EQ(panel->errorHint, "未登录");
        EXPECT_EQ(app->compositionPhase.get(), CompositionPhase::idle);
        EXPECT_FALSE(panel->loading);
        // A client may have been made or not; what matters is that none was given a request.
        for (const auto& made : relay->enhanceClients) EXPECT_FALSE(made->request.has_value());
        // The press is recorded as a skill switch even though nothing is sent.
        EXPECT_EQ(skillSwitches().size(), 1u);
    }
}

// A new action while a request streams cancels it and starts afresh from the
// same text; each press records its own skill switch.
TEST_F(EnhanceTest, ANewActionCancelsTheStreamingRequest) {
    composeText("meet at noon");
    panel->callbacks.onEnhance();
    client(0)->delta("Shall we");
    panel->callbacks.onEnhance();
    EXPECT_TRUE(client(0)->cancelled);
    // The second request takes the text from before the first, not the partial "Shall we" on the
    // panel.
    EXPECT_EQ(client(1)->request->text, "meet at noon");
    EXPECT_EQ(client(1)->request->skillId, "auto");
    EXPECT_EQ(app->preEnhanceText(), "meet at noon");
    panel->callbacks.onTranslate();
    EXPECT_TRUE(client(1)->cancelled);
    EXPECT_EQ(client(2)->request->skillId, "translate");
    EXPECT_EQ(panel->skill, "translate");
    panel->callbacks.onSkillSelected("formal");
    EXPECT_TRUE(client(2)->cancelled);
    EXPECT_EQ(client(3)->request->skillId, "formal");
    EXPECT_THAT(skillSwitches(), ElementsAre("auto", "auto", "translate", "formal"));

    client(3)->delta("Let us meet at noon.");
    client(3)->done();
    EXPECT_EQ(app->compositionText(), "Let us meet at noon.");
    // Four requests leave one history entry: the three cancelled ones add no undo step.
    EXPECT_THAT(app->compositionHistory(), ElementsAre("meet at noon"));
}

TEST_F(EnhanceTest, AnErrorRestoresTheTextBeforeTheRequest) {
    composeText("meet at noon");
    const auto session = app->currentSessionId();
    panel->callbacks.onEnhance();
    client(0)->delta("Shall we ");
    client(0)->error("HTTP 502");
    EXPECT_EQ(app->compositionText(), "meet at noon");
    // The partial "Shall we " had reached the panel, so here the error has to put the earlier text
    // back.
    EXPECT_EQ(panel->text, "meet at noon");
    EXPECT_EQ(panel->errorHint, "增强失败");
    EXPECT_FALSE(panel->loading);
    EXPECT_EQ(app->compositionPhase.get(), CompositionPhase::idle);
    EXPECT_TRUE(app->compositionHistory().empty());
    const auto logged = records("enhance_error");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].at("level"), "error");
    EXPECT_EQ(logged[0].at("component"), "enhance");
    EXPECT_EQ(logged[0].at("msg"), "HTTP 502");
    EXPECT_EQ(logged[0].at("session_id"), *session);
    EXPECT_TRUE(usage->named("enhance_done").empty());
}

// A translation that ends without a result leaves no skill behind: the wait of
// a later structure request is not labelled as a translation.
TEST_F(EnhanceTest, ATranslationWithoutAResultLeavesNoSkillForTheNextWait) {
    for (const std::string end : {"no token", "error"}) {
        SCOPED_TRACE(end);
        restart();
        settings->setBool("smartPolish", false);
        composeText("meet at noon");
        // Without a token no request goes out, so only the other case has a client to report an
        // error on.
        if (end == "no token") relay->token.clear();
        panel->callbacks.onTranslate();
        if (end == "error") client(0)->error("HTTP 502");
        EXPECT_EQ(panel->skill, std::nullopt);

        relay->token = "fresh-token";
        // Holding the answer back keeps the structure request waiting, so its loading state and
        // skill label can be checked.
        relay->holdPolish = true;
        panel->callbacks.onStructure();
        EXPECT_TRUE(panel->loading);
        EXPECT_EQ(panel->skill, std::nullopt);
    }
}

TEST_F(EnhanceTest, AnErrorLeavesTheTextTheUserIsEditing) {
    composeText("meet at noon");
    panel->callbacks.onEnhance();
    client(0)->delta("Shall we ");
    // Typing by hand during the stream takes the panel's text away from the request: the error
    // that follows must not overwrite it with "meet at noon".
    panel->typeText("Shall we, by hand");
    client(0)->error("HTTP 502");
    EXPECT_EQ(panel->text, "Shall we, by hand");
    EXPECT_EQ(app->compositionText(), "meet at noon");
}

TEST_F(EnhanceTest, ACompletionWithoutTextEmptiesTheComposeTextOnly) {
    composeText("meet at noon");
    panel->callbacks.onEnhance();
    // Completion without any delta gives an empty result. The app takes it, the panel keeps what
    // it showed, and undo still finds the earlier text.
    client(0)->done();
    EXPECT_EQ(app->compositionText(), "");
    EXPECT_EQ(panel->text, "meet at noon");
    panel->callbacks.onUndo();
    EXPECT_EQ(app->compositionText(), "meet at noon");
}

// Commit, cancel and the timeout end a streaming request; what it still
// delivers changes nothing.
TEST_F(EnhanceTest, EndingTheSessionCancelsTheRequest) {
    for (const std::string end : {"commit", "cancel", "timeout"}) {
        SCOPED_TRACE(end);
        restart();
        settings->setBool("smartPolish", false);
        composeText("meet at noon");
        panel->callbacks.onEnhance();
        client(0)->delta("Shall we ");
        if (end == "commit") panel->callbacks.onCommit();
        if (end == "cancel") panel->callbacks.onCancel();
        // The stream does not hold off the inactivity limit: 30 s after composing, the session
        // ends with the request still open.
        if (end == "timeout") advance(30s);
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_TRUE(client(0)->cancelled);
        EXPECT_FALSE(app->hasEnhanceClient());
        EXPECT_EQ(panel->skill, std::nullopt);
        if (end == "commit") {
            ASSERT_EQ(inserter->insertions.size(), 1u);
            // Commit inserts what the panel shows, here the partial text, not the unchanged "meet
            // at noon" of the app.
            EXPECT_EQ(inserter->insertions[0].text, "Shall we ");
        }
        // A delta already handed to the client's callbacks after the cancel.
        const auto text = panel->text;
        // Clearing the flag keeps the fake's own cancelled state from hiding the late calls, so
        // the app itself has to ignore them.
        client(0)->cancelled = false;
        client(0)->delta("late");
        client(0)->done();
        EXPECT_EQ(app->compositionText(), "");
        EXPECT_TRUE(usage->named("enhance_done").empty());
        EXPECT_EQ(app->compositionPhase.get(), CompositionPhase::idle);
    }
}

TEST_F(EnhanceTest, CallbacksAfterAppStateIsGoneDoNothing) {
    composeText("meet at noon");
    panel->callbacks.onEnhance();
    // The stream is held here so that it can still be called after the app is destroyed.
    auto stream = client(0);
    keys = {};
    app.reset();
    // These callbacks outlive the app, so they must notice that it is gone before touching it.
    // None of the three may leave a usage row or a log record.
    stream->delta("late");
    stream->done();
    stream->error("late");
    EXPECT_TRUE(usage->named("enhance_done").empty());
    EXPECT_TRUE(records("enhance_error").empty());
    // The panel's callbacks do nothing either.
    panel->callbacks.onEnhance();
    panel->callbacks.onCommit();
    // The one client is from the press made while the app still existed.
    EXPECT_EQ(relay->enhanceClients.size(), 1u);
    EXPECT_TRUE(inserter->insertions.empty());
}

}  // namespace
}  // namespace wistrel::test
