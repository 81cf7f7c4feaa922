/*
 * Runs dictations against an audio double that withholds the answer to its start until
 * answerStart() is called. A test first brings the session to recording with that start pending,
 * then varies the order of the key release and the answer, and the answer's outcome. Answers go to
 * the pending starts in the order these were asked for. settle() follows each answer, so that the
 * work it posted has run before state, log and notifications are read.
 */
#include <gmock/gmock.h>

#include "support/SessionFixture.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

// The capture's start answers on its worker, possibly long after it was asked
// (a stalled sound server): the session goes on without it.
class CaptureStartTest : public SessionFixture {
protected:
    // The base goes first because the settings and the audio double used below belong to the
    // fixture. A test that calls restart() applies both values again.
    void SetUp() override {
        SessionFixture::SetUp();
        settings->setBool("smartPolish", false);
        audio->holdStarts = true;
    }

    // Press and run until the session records with its capture start pending.
    std::string recordWithPendingCapture() {
        // Counted before the press and compared afterwards, so the helper can also serve a second
        // session in the same test.
        const std::size_t started = records("capture_started").size();
        startRecording();
        EXPECT_TRUE(audio->hasPendingStart());
        EXPECT_EQ(events().back(), "capture_starting");
        EXPECT_EQ(records("capture_started").size(), started);
        // A missing id becomes an empty string. The test that compares two sessions would then
        // fail on its ASSERT_NE, as both ids would be equal.
        return app->currentSessionId().value_or("");
    }

    static Error noMicrophone() { return Error("AudioInput", 3, "The microphone could not be opened (busy)."); }
};

TEST_F(CaptureStartTest, KeyUpWhileTheStartIsPendingEndsTheSessionAndTheLateAnswerChangesNothing) {
    // `held` picks the side of the one-second limit. With the 100 ms between release and stop, 300
    // ms makes about 0.4 s and is dropped, while 1500 ms makes about 1.6 s and is delivered.
    struct Case {
        const char* name;
        std::chrono::milliseconds held;
        bool lateSuccess;
        bool delivered;
    };
    for (const Case& c : std::vector<Case>{{"long press, late success", 1500ms, true, true},
                                           {"long press, late failure", 1500ms, false, true},
                                           {"short press, late success", 300ms, true, false},
                                           {"short press, late failure", 300ms, false, false}}) {
        SCOPED_TRACE(c.name);
        restart();
        settings->setBool("smartPolish", false);
        audio->holdStarts = true;
        makeAppState();
        const std::string session = recordWithPendingCapture();
        lastEngine()->finalText = "words while the server slept";
        holdAndRelease(c.held);

        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_FALSE(panel->visible);
        EXPECT_GE(audio->stopCalls, 1);
        EXPECT_EQ(inserter->insertions.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(records("short_press_ignored").size(), c.delivered ? 0u : 1u);
        // Marks the end of the log before the late answer, so that what the answer adds can be cut
        // out below.
        const auto before = events();

        audio->answerStart(c.lateSuccess ? Result<void>() : Result<void>(noMicrophone()));
        settle();
        EXPECT_EQ(app->state.get(), RecordingState::idle);
        EXPECT_FALSE(audio->capturing);
        // The stop was already waiting behind the pending start. A start that succeeds is
        // therefore opened and closed at once, while one that fails leaves nothing to close.
        EXPECT_EQ(audio->closedAfterOpening, c.lateSuccess ? 1 : 0);
        EXPECT_TRUE(notifier->posts.empty());
        EXPECT_TRUE(records("capture_started").empty());
        auto after = events();
        after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(before.size()));
        if (c.lateSuccess) {
            EXPECT_TRUE(after.empty());
        } else {
            // The failure is logged under the ended session's id, but the user is not notified,
            // because the dictation no longer depends on it.
            EXPECT_THAT(after, ::testing::ElementsAre("recording_start_error"));
            const auto error = records("recording_start_error").at(0);
            EXPECT_EQ(error.at("session_id"), session);
            EXPECT_EQ(error.at("msg"), noMicrophone().description());
        }
        EXPECT_EQ(inserter->insertions.size(), c.delivered ? 1u : 0u);
    }
}

TEST_F(CaptureStartTest, TheLateAnswersOfAnEndedSessionLeaveTheNextOneAlone) {
    makeAppState();
    const std::string first = recordWithPendingCapture();
    lastEngine()->finalText = "first";
    holdAndRelease(1500ms);
    const std::string second = recordWithPendingCapture();
    ASSERT_NE(first, second);
    // Kept to compare identity later: the first session's answer must not replace or drop the
    // second session's engine.
    auto engine = lastEngine();

    // The first session's start opened, then its queued stop closed it.
    audio->answerStart();
    settle();
    EXPECT_EQ(audio->closedAfterOpening, 1);
    EXPECT_FALSE(audio->capturing);
    EXPECT_TRUE(records("capture_started").empty());
    EXPECT_EQ(app->state.get(), RecordingState::recording);
    EXPECT_EQ(app->engine(), engine);
    EXPECT_TRUE(panel->recording);

    // This answer belongs to the second start, so the single capture_started record carries the
    // second session's id.
    audio->answerStart();
    settle();
    const auto started = records("capture_started");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].at("session_id"), second);
    EXPECT_TRUE(audio->capturing);
    EXPECT_EQ(app->state.get(), RecordingState::recording);
    EXPECT_TRUE(notifier->posts.empty());

    engine->finalText = "second";
    holdAndRelease(1500ms);
    ASSERT_EQ(inserter->insertions.size(), 2u);
    EXPECT_EQ(inserter->insertions[0].text, "first");
    EXPECT_EQ(inserter->insertions[1].text, "second");
    EXPECT_FALSE(audio->capturing);
}

TEST_F(CaptureStartTest, AStartThatFailsWhileTheKeyIsStillHeldFailsTheSession) {
    makeAppState();
    recordWithPendingCapture();
    // Two seconds without an answer do not end the session; the failure below does.
    advance(2s);
    EXPECT_EQ(app->state.get(), RecordingState::recording);

    audio->answerStart(noMicrophone());
    settle();
    const auto error = records("recording_start_error");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].at("msg"), noMicrophone().description());
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_FALSE(panel->visible);
    EXPECT_FALSE(app->engine());
    ASSERT_EQ(notifier->posts.size(), 1u);
    EXPECT_EQ(notifier->posts[0].second, AppState::kConnectionFailedMessage);

    // The release that follows finds nothing to stop.
    releaseKey();
    settle();
    EXPECT_EQ(app->state.get(), RecordingState::idle);
    EXPECT_TRUE(inserter->insertions.empty());
}

}  // namespace
}  // namespace wistrel::test
