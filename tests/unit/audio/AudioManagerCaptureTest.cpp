/*
 * Drives the capture's start, stop and chunk delivery against a fake input, and checks what
 * reaches the callbacks and on which thread. The test thread makes the calls and pushes buffers;
 * start outcomes arrive later and are collected under a mutex in a shared record. Each test
 * therefore waits for an outcome or a stop count before it looks at the result. Holding the fake's
 * start makes the order of overlapping calls certain instead of a matter of timing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "App/AudioManagerCapture.h"
#include "support/FakeAudioInput.h"
#include "support/FakeResampler.h"

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

// Limit for a single wait. A passing run leaves its waits as soon as the condition holds, so a
// large value costs time only on failure.
constexpr auto kBound = 10s;

// What the capture's callbacks saw, shared with its worker.
struct Seen {
    // Guards both vectors. Tests take it for reading too, since the worker may still be appending.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Result<void>> outcomes;
    std::vector<std::thread::id> chunkThreads;

    // The count is a total since the fixture was made, not the number of new outcomes: after one
    // failed start, the next start is awaited with 2. An outcome that came before the call counts
    // as well.
    bool waitForOutcomes(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kBound, [&] { return outcomes.size() >= count; });
    }
};

// The capture over a fake input whose start can be held, as a stalled sound
// server holds PortAudio's.
class AudioManagerCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        capture = std::make_unique<AudioManagerCapture>(std::make_unique<AudioManager>(input, resamplers.factory()));
        // The callback copies the shared pointer rather than capturing the fixture, so a late call
        // still finds a live record.
        capture->setOnAudioBuffer([seen = seen](const AudioChunk&) {
            std::lock_guard lock(seen->mutex);
            seen->chunkThreads.push_back(std::this_thread::get_id());
        });
    }

    AudioCapture::StartHandler recordOutcome() {
        return [seen = seen](Result<void> outcome) {
            {
                // The inner scope frees the mutex before the notify, so the woken test can take it
                // at once.
                std::lock_guard lock(seen->mutex);
                seen->outcomes.push_back(std::move(outcome));
            }
            seen->changed.notify_all();
        };
    }

    // Runs the calls on a thread of their own: they must return while the
    // input's start is held.
    template <class Calls>
    void expectReturnsAtOnce(Calls calls) {
        auto done = std::async(std::launch::async, calls);
        if (done.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the calls waited on the held start";
            // Without this release the final wait would block forever on calls stuck behind the
            // held start, and the test would hang instead of failing.
            input->releaseStarts();
        }
        done.wait();
    }

    bool waitForStops(int count) {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (input->stopCount() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return input->stopCount() >= count;
    }

    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>(16000);
    FakeResamplers resamplers;
    std::shared_ptr<Seen> seen = std::make_shared<Seen>();
    // Declared last and so destroyed first, while the input and the resamplers are still there.
    std::unique_ptr<AudioManagerCapture> capture;
};

TEST_F(AudioManagerCaptureTest, AStopAskedDuringAHeldStartClosesTheCaptureOnceItOpens) {
    input->holdStarts();
    expectReturnsAtOnce([&] { capture->startCapture(recordOutcome()); });
    ASSERT_TRUE(input->waitForHeldStart(kBound));
    // The stop and the second start are both asked while the first start is stuck, so they must be
    // queued and carried out in that order later.
    expectReturnsAtOnce([&] {
        EXPECT_FALSE(capture->isCapturing());
        capture->stopCapture();
        capture->startCapture(recordOutcome());
        EXPECT_FALSE(capture->isCapturing());
    });
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_TRUE(seen->outcomes.empty());
    }

    input->releaseStarts();
    ASSERT_TRUE(seen->waitForOutcomes(2));
    {
        std::lock_guard lock(seen->mutex);
        // The first start reports success although its stop was already asked: the device did open
        // before it was closed.
        EXPECT_TRUE(seen->outcomes[0]);
        EXPECT_TRUE(seen->outcomes[1]);
    }
    // The first capture was stopped before the second opened the device.
    EXPECT_EQ(input->startCount(), 2);
    EXPECT_EQ(input->stopCount(), 1);
    EXPECT_TRUE(capture->isCapturing());
    ASSERT_TRUE(input->pushBuffer(0.5f));

    capture->stopCapture();
    EXPECT_FALSE(capture->isCapturing());
    // The capture counts as stopped at once, but the device is closed later, so the fake's count
    // has to be awaited. The 2 includes the stop of the first capture.
    ASSERT_TRUE(waitForStops(2));
    EXPECT_FALSE(input->isRunning());
}

TEST_F(AudioManagerCaptureTest, AFailedStartReachesItsHandlerAndLeavesNothingRunning) {
    input->setNoDevice();
    capture->startCapture(recordOutcome());
    ASSERT_TRUE(seen->waitForOutcomes(1));
    {
        std::lock_guard lock(seen->mutex);
        ASSERT_FALSE(seen->outcomes[0]);
        EXPECT_TRUE(AudioManagerError::is(seen->outcomes[0].error(), AudioManagerError::formatError));
    }
    EXPECT_FALSE(capture->isCapturing());
    // The failure comes before the input is started, so there is nothing to stop.
    EXPECT_EQ(input->startCount(), 0);

    // The device is back: the next start works.
    input->setSampleRate(16000);
    capture->startCapture(recordOutcome());
    ASSERT_TRUE(seen->waitForOutcomes(2));
    EXPECT_TRUE(capture->isCapturing());
    capture->stopCapture();
    ASSERT_TRUE(waitForStops(1));
}

// What the resampler held back comes out at the stop, on the worker.
TEST_F(AudioManagerCaptureTest, TheLastChunkOfAStopComesOnTheWorker) {
    input->setSampleRate(48000);
    resamplers.setHoldBack(160);
    capture->startCapture(recordOutcome());
    ASSERT_TRUE(seen->waitForOutcomes(1));
    ASSERT_TRUE(input->pushBuffer(0.5f));
    capture->stopCapture();
    ASSERT_TRUE(waitForStops(1));
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    // The stop count may rise before the held-back chunk is delivered, so the chunks are awaited
    // separately. On a timeout the loop just ends and the size check below fails.
    for (;;) {
        {
            std::lock_guard lock(seen->mutex);
            if (seen->chunkThreads.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::sleep_for(5ms);
    }
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->chunkThreads.size(), 2u);
    // The first chunk is delivered inside pushBuffer, on the thread that pushed it.
    EXPECT_EQ(seen->chunkThreads[0], std::this_thread::get_id());
    EXPECT_NE(seen->chunkThreads[1], std::this_thread::get_id());
}

}  // namespace
}  // namespace wistrel::test
