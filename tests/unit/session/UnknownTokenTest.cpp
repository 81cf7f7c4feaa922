#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A key-down while the relay token's first read still waits on the secret
// store: the attempt starts and its recording task awaits the answer.
class UnknownTokenTest : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        holdTheRead(false);
    }

    void holdTheRead(bool readIgnoresCancel) {
        settings->setBool("smartPolish", false);
        relay->holdTokenRead = true;
        relay->ignoreCancel = readIgnoresCancel;
        makeAppState();
    }

    // In a fresh world: a press released while the read waits.
    void releaseWhileTheReadWaits(bool readIgnoresCancel) {
        restart();
        holdTheRead(readIgnoresCancel);
        pressKey();
        advance(300ms);
        releaseKey();
        settle();
        EXPECT_EQ(app->state.get(), RecordingState::idle);
    }
};

TEST_F(UnknownTokenTest, AHeldKeyStartsTheSessionOnceTheTokenIsKnown) {
    EXPECT_FALSE(app->isConfigured());
    EXPECT_EQ(app->knownConfigured(), std::nullopt);
    pressKey();
    advance(5s);
    EXPECT_EQ(app->state.get(), RecordingState::starting);
    EXPECT_EQ(relay->pendingTokenReads(), 1);
    EXPECT_TRUE(engines->made.empty());
    EXPECT_FALSE(panel->visible);
    EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down"));

    relay->answerTokenRead();
    settle();
    EXPECT_TRUE(app->isConfigured());
    advance(AppState::kSettleTime);
    settle();
    ASSERT_EQ(app->state.get(), RecordingState::recording);
    ASSERT_EQ(engines->made.size(), 1u);
    EXPECT_EQ(engines->made[0].token, "fresh-token");
    EXPECT_TRUE(panel->visible);
    EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down", "recording_start", "engine_create",
                                      "engine_connecting", "connected", "capture_starting", "capture_started"));

    lastEngine()->finalText = "words";
    holdAndRelease(1500ms);
    ASSERT_EQ(inserter->insertions.size(), 1u);
    EXPECT_EQ(inserter->insertions[0].text, "words");
    EXPECT_EQ(app->state.get(), RecordingState::idle);
}

TEST_F(UnknownTokenTest, NoneStoredEndsTheAttemptAsAnUnconfiguredKeyDown) {
    // The answer comes while the task waits for it, or before the task's
    // first turn (already known there).
    for (bool beforeTheTask : {true, false}) {
        SCOPED_TRACE(beforeTheTask ? "known before the task ran" : "answered while the task waits");
        restart();
        holdTheRead(false);
        relay->token.clear();
        pressKey();
        if (beforeTheTask) relay->answerTokenRead();
        advance(1s);
        relay->answerTokenRead();
        advance(1s);
        settle();
        EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down", "not_configured"));
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_TRUE(engines->made.empty());
    }
    EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down", "not_configured"));
    EXPECT_EQ(records("not_configured")[0].at("level"), "warn");
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(app->currentSessionId());
    EXPECT_TRUE(engines->made.empty());
    EXPECT_FALSE(panel->visible);
    EXPECT_TRUE(notifier->posts.empty());
    EXPECT_EQ(app->knownConfigured(), false);

    // Known now: the next key-down is refused at once.
    pressKey();
    settle();
    EXPECT_EQ(records("not_configured").size(), 2u);
    EXPECT_EQ(app->state.get(), RecordingState::idle);
}

// Key-up while the read waits ends the attempt as a key-up during any start
// does; the answer that comes later starts nothing for it, whether the read
// stopped waiting when the task was cancelled or not.
TEST_F(UnknownTokenTest, KeyUpWhileTheReadWaitsEndsTheAttemptAndTheLateAnswerChangesNothing) {
    for (bool readIgnoresCancel : {false, true}) {
        SCOPED_TRACE(readIgnoresCancel ? "read ignores cancellation" : "read stops on cancellation");
        releaseWhileTheReadWaits(readIgnoresCancel);
        EXPECT_THAT(events(), ElementsAre("hotkey_down", "key_down", "hotkey_up", "key_up_immediate", "key_up",
                                          "key_up_handle", "key_up_cancel_start"));

        // A second press also waits; one answer reaches both.
        pressKey();
        advance(300ms);
        EXPECT_EQ(app->state.get(), RecordingState::starting);
        relay->answerTokenRead();
        advance(AppState::kSettleTime);
        settle();
        EXPECT_EQ(app->state.get(), RecordingState::recording);
        EXPECT_EQ(engines->made.size(), 1u) << "one session, for the second press";
        EXPECT_EQ(records("recording_start").size(), 1u);
        EXPECT_EQ(usage->named("session_start").size(), 1u);
        EXPECT_TRUE(notifier->posts.empty());

        // Answered with nobody pressing: nothing at all.
        releaseWhileTheReadWaits(readIgnoresCancel);
        relay->answerTokenRead();
        advance(5s);
        settle();
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_TRUE(engines->made.empty());
        EXPECT_TRUE(records("recording_start").empty());
        EXPECT_FALSE(panel->visible);
        EXPECT_TRUE(notifier->posts.empty());
    }
}

}  // namespace
}  // namespace wistrel::test
