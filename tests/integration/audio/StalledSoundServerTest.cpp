/*
 * Checks that a sound server which stops answering does not freeze the Qt main loop, either while
 * a capture starts and stops or while the microphone permission is read. Each test first proves
 * the operation on a healthy private server, then stops the server and repeats it while a 10 ms
 * timer measures gaps in the loop, then resumes the server and checks recovery. Work is posted
 * through the executor that the fixture installs in the platform, so it runs as jobs of the loop
 * under measurement. Results arrive only while the test pumps that loop.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "App/AudioManagerCapture.h"
#include "Platform/Linux/LinuxDesktopPermissions.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/SoxrResampler.h"
#include "Platform/Platform.h"
#include "Views/PlatformSettingsPermissions.h"
#include "support/audio/PrivateMicrophone.h"
#include "support/audio/PrivateSoundServer.h"
#include "support/qt/EventLoop.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

// How long the server stays stopped, and the longest pause of the main loop
// allowed meanwhile: far above a loaded machine's scheduling delays, far
// below the stall.
constexpr int kStallMs = 3000;
constexpr qint64 kLongestPauseMs = 1500;
// Upper limit for waits that should succeed; reaching it fails the test.
constexpr int kBoundMs = 30000;

QCoreApplication& application() {
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "wistrel-test";
    static char* argv[] = {name, nullptr};
    if (auto* existing = QCoreApplication::instance()) return *existing;
    return *new QCoreApplication(argc, argv);
}

// The longest gap between the ticks of a 10 ms timer of the main loop, from
// its first tick to now.
class Heartbeat {
public:
    Heartbeat() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            // The first tick only sets last_, so the time before it is not counted as a pause.
            // Ticks at 10, 20 and 1720 ms give a longest gap of 1700.
            if (last_ >= 0) longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start(10);
    }
    // Runs the loop until the timer ticks.
    bool start() {
        return test::pumpUntil([this] { return last_ >= 0; }, kBoundMs);
    }
    // Includes the gap still open since the last tick, so a pause counts even when no tick has
    // followed it yet.
    qint64 longestPauseMs() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
};

class StalledSoundServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        ASSERT_TRUE(server_.ok()) << "no private PulseAudio server (run under scripts/with-headless-services)";
        executor = std::make_shared<QtMainExecutor>(QCoreApplication::instance());
        previous_ = Platform::current();
        // Starts from a copy, so every port except the executor and the permissions stays as it
        // was.
        Platform platform = previous_;
        platform.mainExecutor = executor;
        platform.permissions = std::make_shared<LinuxDesktopPermissions>(nullptr, nullptr);
        Platform::install(platform);
    }
    void TearDown() override {
        // A failed assertion can leave a test with the server still stopped, so it is resumed here
        // too.
        server_.resume();
        Platform::install(previous_);
    }

    // Starts a capture from a job of the main loop; the outcome lands in `outcomes`.
    void startFromTheLoop(AudioManagerCapture& capture, bool thenStop) {
        executor->post([this, &capture, thenStop] {
            // The outcome is posted back instead of stored directly, so `outcomes` changes only in
            // executor jobs, whichever thread answers. `capture` is held by reference and must
            // outlive the posted job.
            capture.startCapture([this, executor = executor](Result<void> outcome) {
                executor->post([this, ok = outcome.ok()] { outcomes.push_back(ok); });
            });
            // Runs in the same job as the start, without waiting for its outcome.
            if (thenStop) capture.stopCapture();
        });
    }

    test::PrivateSoundServer server_;
    std::shared_ptr<QtMainExecutor> executor;
    std::vector<bool> outcomes;

private:
    Platform previous_;
};

TEST_F(StalledSoundServerTest, ACaptureStartAndStopNeverHoldUpTheMainLoop) {
    auto input = std::make_shared<test::CountingInput>();
    AudioManagerCapture capture(std::make_unique<AudioManager>(input, makeSoxrResampler));
    startFromTheLoop(capture, true);
    ASSERT_TRUE(test::pumpUntil([&] { return outcomes.size() == 1; }, kBoundMs));
    ASSERT_TRUE(outcomes[0]) << "the healthy server gives no capture";

    server_.stop();
    {
        Heartbeat heartbeat;
        // Waits for a first tick, so the measurement begins with a beating loop.
        ASSERT_TRUE(heartbeat.start());
        startFromTheLoop(capture, true);
        // A loop blocked for the whole stall would show a gap near 3000 ms, twice the limit.
        test::pumpFor(kStallMs);
        EXPECT_LT(heartbeat.longestPauseMs(), kLongestPauseMs);
        EXPECT_FALSE(capture.isCapturing());
    }
    server_.resume();

    // The start that waited answers, and its queued stop closes it.
    ASSERT_TRUE(test::pumpUntil([&] { return outcomes.size() == 2; }, kBoundMs));
    // The outcome can arrive before the stop has closed the input, so this is a separate wait.
    ASSERT_TRUE(test::pumpUntil([&] { return !input->isRunning(); }, kBoundMs));
    EXPECT_FALSE(capture.isCapturing());

    // A new capture works.
    startFromTheLoop(capture, false);
    ASSERT_TRUE(test::pumpUntil([&] { return outcomes.size() == 3; }, kBoundMs));
    ASSERT_TRUE(outcomes[2]);
    // The counter may already hold buffers from earlier captures, so only growth counts: from 40
    // it must reach 43.
    const int before = input->buffers;
    EXPECT_TRUE(test::pumpUntil([&] { return input->buffers >= before + 3; }, kBoundMs))
        << "no audio after the server resumed";
    EXPECT_TRUE(capture.isCapturing());
    capture.stopCapture();
    EXPECT_TRUE(test::pumpUntil([&] { return !input->isRunning(); }, kBoundMs));
}

TEST_F(StalledSoundServerTest, ThePermissionReadingNeverHoldsUpTheMainLoop) {
    PlatformSettingsPermissions permissions;
    std::vector<MicrophoneAuthorization> answers;
    const auto read = [&](int times) {
        // `times` is copied because the job runs after this call has returned; `permissions` and
        // `answers` belong to the test and outlive it.
        executor->post([&, times] {
            for (int i = 0; i < times; ++i) {
                permissions.readStatus([&](bool, MicrophoneAuthorization microphone) { answers.push_back(microphone); });
            }
        });
    };
    read(1);
    ASSERT_TRUE(test::pumpUntil([&] { return answers.size() == 1; }, kBoundMs));
    EXPECT_EQ(answers[0], MicrophoneAuthorization::authorized);

    // Each reading waits up to its bound on the stopped server, off the main loop.
    server_.stop();
    {
        Heartbeat heartbeat;
        ASSERT_TRUE(heartbeat.start());
        read(4);
        // One healthy answer plus the four requested here makes five.
        ASSERT_TRUE(test::pumpUntil([&] { return answers.size() == 5; }, kBoundMs));
        test::pumpFor(100);
        EXPECT_LT(heartbeat.longestPauseMs(), kLongestPauseMs);
    }
    // Skips index 0, the healthy reading; a server that does not answer reads as denied.
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], MicrophoneAuthorization::denied);
    server_.resume();

    // The denied answers must not stick once the server responds again.
    read(1);
    ASSERT_TRUE(test::pumpUntil([&] { return answers.size() == 6; }, kBoundMs));
    EXPECT_EQ(answers[5], MicrophoneAuthorization::authorized);
}

}  // namespace
}  // namespace wistrel
