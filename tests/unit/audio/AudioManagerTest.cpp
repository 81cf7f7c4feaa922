/*
 * Drives AudioManager from a fake input and fake resamplers, so the whole capture path runs
 * without sound hardware. A pushed buffer is converted to 16 kHz, judged by level and handed to
 * onAudioBuffer as bytes, while alerts go to onAudioQuality, all before pushBuffer returns. The
 * fixture's callbacks collect this in chunks, chunkThreads and alerts, which the tests clear
 * between cases. The input rate and the resampler's hold-back are set before a start, because the
 * start picks the buffer size and makes the converter; stopCapture then delivers the frames still
 * held.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "Managers/AudioManager.h"
#include "Platform/Platform.h"
#include "support/FakeAudioInput.h"
#include "support/FakeResampler.h"

namespace wistrel {
namespace {

using test::FakeAudioInput;
using test::FakeResamplers;

std::vector<std::int16_t> decodeLittleEndian(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The low byte comes first. The bytes are widened to int before the shift, and the cast
        // brings back the sign: 0xfe, 0xff gives 0xfffe = 65534, which becomes -2.
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return samples;
}

// A square wave whose samples come out of the 16 kHz fake resampler as +-k.
constexpr float level(int k) { return static_cast<float>(k) / 32768.0f; }

class AudioManagerTest : public ::testing::Test {
protected:
    void SetUp() override { makeManager(); }

    void makeManager() {
        manager = std::make_unique<AudioManager>(input, resamplers.factory());
        manager->onAudioBuffer = [this](const std::vector<std::uint8_t>& chunk) {
            // A failed ASSERT returns from this lambda only: the odd-sized chunk is reported and
            // not recorded, and the test goes on.
            ASSERT_EQ(chunk.size() % 2, 0u);
            chunks.push_back(decodeLittleEndian(chunk));
            chunkThreads.push_back(std::this_thread::get_id());
        };
        manager->onAudioQuality = [this](AudioQualityAlert alert) { alerts.push_back(alert); };
    }

    // A failed ASSERT in here ends just this helper, so the calling test continues with no capture
    // running.
    void start() {
        const auto started = manager->startCapture();
        ASSERT_TRUE(started.ok()) << started.error().description();
    }

    std::size_t deliveredFrames() const {
        std::size_t total = 0;
        for (const auto& chunk : chunks) total += chunk.size();
        return total;
    }

    std::shared_ptr<FakeAudioInput> input = std::make_shared<FakeAudioInput>(16000);
    FakeResamplers resamplers;
    // Members are destroyed in reverse order, so the vectors below, which the callbacks fill, are
    // gone before the manager is. That relies on the manager's destructor making no callback, even
    // in the middle of a capture.
    std::unique_ptr<AudioManager> manager;
    std::vector<std::vector<std::int16_t>> chunks;
    std::vector<std::thread::id> chunkThreads;
    std::vector<AudioQualityAlert> alerts;
};

TEST_F(AudioManagerTest, LevelGateAndAlertsOnConvertedChunks) {
    struct Case {
        const char* name;
        int sample;  // |sample| of every frame of a 16 kHz square wave
        bool delivered;
        std::vector<AudioQualityAlert> alerts;
    };
    // 58/32768 is -55.04 dBFS, 59/32768 -54.90; 103/32768 -50.05, 104/32768 -49.97;
    // 32112/32768 is 0.97998, 32113/32768 0.98001.
    const std::vector<Case> cases{
        {"digital silence", 0, false, {}},
        {"below the gate", 58, false, {}},
        {"above the gate", 59, true, {}},
        {"quiet", 103, true, {}},
        {"not quiet", 104, true, {}},
        {"loud, no clipping", 32112, true, {}},
        {"clipping", 32113, true, {AudioQualityAlert::clipping}},
    };
    // All rows share one capture and therefore one quiet run. Samples 59 and 103 bring it to 2 and
    // 104 sets it back to 0, so no row gets near the 10 that would add a tooQuiet alert.
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chunks.clear();
        alerts.clear();
        ASSERT_TRUE(input->pushBuffer(level(c.sample)));
        ASSERT_EQ(chunks.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(alerts, c.alerts);
        if (c.delivered) {
            ASSERT_EQ(chunks[0].size(), 1600u);
            // k / 32768 and the way back to 16 bits lose nothing for these values, so the
            // comparison is exact. The sign changes from one frame to the next.
            EXPECT_EQ(chunks[0][0], c.sample);
            EXPECT_EQ(chunks[0][1], -c.sample);
        }
    }
}

TEST_F(AudioManagerTest, ChunkIsLittleEndianS16AndAFullScaleNegativeSampleClips) {
    start();
    ASSERT_EQ(input->framesPerBuffer(), 1600u);
    std::vector<float> frames(1600, level(1000));
    frames[0] = level(1);
    frames[1] = level(-2);
    frames[2] = level(32767);
    frames[3] = -1.0f;
    std::vector<std::uint8_t> bytes;
    // The recorder is taken off before the stop and the new callback is set while no capture runs,
    // so only the buffer pushed below ends up in bytes.
    manager->onAudioBuffer = nullptr;
    manager->stopCapture();
    manager->onAudioBuffer = [&](const std::vector<std::uint8_t>& chunk) { bytes = chunk; };
    start();
    ASSERT_TRUE(input->push(frames));

    ASSERT_EQ(bytes.size(), 3200u);
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 10);
    // Low byte first: 1 is 01 00, -2 is 0xfffe, 32767 is 0x7fff, -32768 is 0x8000 and 1000 is
    // 0x03e8. Reading the five pairs as big-endian would give other values, so a swapped byte
    // order shows at once.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0x01, 0x00, 0xfe, 0xff, 0xff, 0x7f, 0x00, 0x80, 0xe8, 0x03}));
    EXPECT_EQ(alerts, std::vector<AudioQualityAlert>{AudioQualityAlert::clipping});
}

TEST_F(AudioManagerTest, QuietRunCountsDeliveredChunksOnlyAndRestartsAtEachCapture) {
    start();
    // 80/32768 is about -52.2 dBFS, between the gate at -55 and the quiet level at -50: it is
    // delivered and lengthens the run.
    for (int i = 0; i < 9; ++i) input->pushBuffer(level(80));  // quiet, delivered
    input->pushBuffer(0.0f);                                    // dropped: the run goes on
    EXPECT_TRUE(alerts.empty());
    input->pushBuffer(level(80));
    input->pushBuffer(level(80));
    // The tenth and the eleventh quiet chunk raise an alert each, so a long quiet run repeats the
    // alert instead of giving it once.
    EXPECT_EQ(alerts, (std::vector<AudioQualityAlert>{AudioQualityAlert::tooQuiet, AudioQualityAlert::tooQuiet}));
    input->pushBuffer(level(2000));  // loud: a new run
    input->pushBuffer(level(80));
    EXPECT_EQ(alerts.size(), 2u);
    // 9 + 2 quiet chunks, the loud one and the quiet one after it make 13; the silent buffer is
    // not among them.
    EXPECT_EQ(chunks.size(), 13u);

    // A new capture starts with a run of 0.
    for (int i = 0; i < 8; ++i) input->pushBuffer(level(80));
    // The run stands at 1 + 8 = 9 here. If it outlived the stop, the first chunk of the next
    // capture would already raise tooQuiet.
    manager->stopCapture();
    alerts.clear();
    start();
    for (int i = 0; i < 9; ++i) input->pushBuffer(level(80));
    EXPECT_TRUE(alerts.empty());
    input->pushBuffer(level(80));
    EXPECT_EQ(alerts, std::vector<AudioQualityAlert>{AudioQualityAlert::tooQuiet});
}

// Frames the resampler releases late come out at stopCapture, so that after
// the stop the capture delivered exactly the input's length at 16 kHz.
TEST_F(AudioManagerTest, EveryRateDeliversAllOfItsAudioAfterTheStop) {
    struct Case {
        double rate;
        std::size_t framesPerBuffer;
        std::size_t holdBack;
    };
    // A buffer holds a tenth of a second, rounded down: 11025 Hz gives 1102 frames. holdBack
    // counts frames on the 16 kHz side, and the values range from none to more than half a chunk.
    const std::vector<Case> cases{
        {8000, 800, 0},      {8000, 800, 460},     {11025, 1102, 1049}, {16000, 1600, 2},
        {22050, 2205, 150},  {44100, 4410, 150},   {48000, 4800, 193},  {96000, 9600, 608},
    };
    constexpr int kBuffers = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.holdBack << " held back");
        input->setSampleRate(c.rate);
        resamplers.setHoldBack(c.holdBack);
        chunks.clear();
        start();
        EXPECT_EQ(input->startedRate(), c.rate);
        EXPECT_EQ(input->framesPerBuffer(), c.framesPerBuffer);
        EXPECT_EQ(resamplers.lastInputRate(), c.rate);
        EXPECT_EQ(resamplers.lastOutputRate(), 16000);
        for (int i = 0; i < kBuffers; ++i) ASSERT_TRUE(input->pushBuffer(0.25f));
        // At 8000 Hz, 800 frames go in and 1600 come out, so an output buffer sized by the input
        // would cut the chunk in half.
        if (c.holdBack == 0 && c.rate < 16000) {
            // More frames come out of each buffer than went in.
            ASSERT_EQ(chunks.size(), static_cast<std::size_t>(kBuffers));
            EXPECT_EQ(chunks[0].size(), 1600u);
        }
        manager->stopCapture();
        // The total is rounded once, not per buffer. For 11025 Hz, 7 * 1102 = 7714 frames become
        // 11194.9, so 11194 are expected; rounding 1599.27 down for each buffer would give only 7
        // * 1599 = 11193.
        const auto expected = static_cast<std::size_t>(
            std::floor(static_cast<double>(kBuffers * c.framesPerBuffer) * 16000 / c.rate));
        EXPECT_EQ(deliveredFrames(), expected);
    }
}

TEST_F(AudioManagerTest, ChunksArriveOnTheCaptureThreadAndTheTailOnTheStoppingThread) {
    input->setSampleRate(48000);
    resamplers.setHoldBack(193);
    start();
    std::thread capture([&] {
        for (int i = 0; i < 3; ++i) input->pushBuffer(0.25f);
    });
    // The id is read before the join, since a joined std::thread returns the id that stands for no
    // thread.
    const auto captureThread = capture.get_id();
    // The fixture's vectors have no lock. The join ends the writes of the capture thread before
    // this thread reads them.
    capture.join();
    ASSERT_EQ(chunks.size(), 3u);
    for (const auto& id : chunkThreads) EXPECT_EQ(id, captureThread);

    manager->stopCapture();
    // Three buffers make 4800 frames at 16 kHz. With 193 held back, 4607 arrive during the capture
    // and the stop hands over the rest as a fourth chunk.
    ASSERT_EQ(chunks.size(), 4u);
    EXPECT_EQ(chunks.back().size(), 193u);
    EXPECT_EQ(chunkThreads.back(), std::this_thread::get_id());
}

TEST_F(AudioManagerTest, StartStopStartMakesANewConverterAndStopTwiceDoesNothing) {
    EXPECT_FALSE(manager->isCapturing());
    // The input's own stop is not called when no capture has been started, so the count stays 0.
    manager->stopCapture();  // idle: nothing happens
    EXPECT_EQ(input->stopCount(), 0);

    start();
    EXPECT_TRUE(manager->isCapturing());
    input->pushBuffer(0.25f);
    manager->stopCapture();
    EXPECT_FALSE(manager->isCapturing());
    EXPECT_FALSE(input->isRunning());
    manager->stopCapture();
    EXPECT_EQ(input->stopCount(), 1);
    EXPECT_FALSE(input->pushBuffer(0.25f));

    start();
    EXPECT_TRUE(manager->isCapturing());
    EXPECT_EQ(input->startCount(), 2);
    // Each start makes a fresh resampler, so what a converter still holds from one capture cannot
    // turn up in the next.
    EXPECT_EQ(resamplers.created(), 2);
    input->pushBuffer(0.25f);
    EXPECT_EQ(chunks.size(), 2u);
    manager->stopCapture();
    manager->stopCapture();
    EXPECT_EQ(input->stopCount(), 2);
}

TEST_F(AudioManagerTest, FailedStartsLeaveNothingRunningAndALaterStartWorks) {
    struct Case {
        const char* name;
        std::function<void()> breakIt;
        std::function<void()> fixIt;
        // Four rows check only the kind of error. The last compares the whole error, because a
        // failure of the device has to reach the caller unchanged.
        std::function<bool(const Error&)> expected;
    };
    const Error deviceBusy("AudioInput", 4, "The microphone could not be started (Device unavailable).");
    // Each row breaks one condition and then repairs it. A rate of 5 Hz gives half a frame per
    // tenth of a second, which rounds down to an empty buffer. Setting a rate also undoes
    // setNoDevice, and failNextStart spends itself on one start, so its row has nothing to repair.
    const std::vector<Case> cases{
        {"no input device", [&] { input->setNoDevice(); }, [&] { input->setSampleRate(48000); },
         [](const Error& e) { return AudioManagerError::is(e, AudioManagerError::formatError); }},
        {"a rate that makes an empty buffer", [&] { input->setSampleRate(5); }, [&] { input->setSampleRate(44100); },
         [](const Error& e) { return AudioManagerError::is(e, AudioManagerError::formatError); }},
        {"a rate that is not a number", [&] { input->setSampleRate(std::nan("")); },
         [&] { input->setSampleRate(16000); },
         [](const Error& e) { return AudioManagerError::is(e, AudioManagerError::formatError); }},
        {"no resampler for the rate", [&] { resamplers.setFailCreation(true); },
         [&] { resamplers.setFailCreation(false); },
         [](const Error& e) { return AudioManagerError::is(e, AudioManagerError::converterError); }},
        {"the device does not start", [&] { input->failNextStart(deviceBusy); }, [] {},
         [&](const Error& e) { return e == deviceBusy; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        const int startsBefore = input->startCount();
        const auto failed = manager->startCapture();
        ASSERT_FALSE(failed.ok());
        EXPECT_TRUE(c.expected(failed.error())) << failed.error().description();
        EXPECT_FALSE(failed.error().description().empty());
        EXPECT_FALSE(manager->isCapturing());
        EXPECT_FALSE(input->isRunning());
        // The count is unchanged even when the device itself refuses, so the fake counts only
        // starts that succeed.
        EXPECT_EQ(input->startCount(), startsBefore);

        c.fixIt();
        // The same manager is used again after each failure, so a half-finished start must not
        // leave anything that blocks the next one.
        start();
        EXPECT_TRUE(manager->isCapturing());
        manager->stopCapture();
    }
}

TEST_F(AudioManagerTest, ConversionErrorDropsThatChunkOnly) {
    start();
    resamplers.failNextProcess();
    input->pushBuffer(0.25f);
    // The failure reaches neither the caller nor the callback as a chunk, and the capture keeps
    // running for the next buffer.
    EXPECT_TRUE(chunks.empty());
    input->pushBuffer(0.25f);
    EXPECT_EQ(chunks.size(), 1u);
}

TEST_F(AudioManagerTest, UnsetCallbacksAreNotCalled) {
    std::vector<AudioQualityAlert> seen;
    manager->onAudioBuffer = nullptr;
    manager->onAudioQuality = [&](AudioQualityAlert alert) { seen.push_back(alert); };
    start();
    input->pushBuffer(1.0f);
    // The level is judged and reported even when nobody takes the audio: the two callbacks are
    // independent of each other.
    EXPECT_EQ(seen, std::vector<AudioQualityAlert>{AudioQualityAlert::clipping});
    manager->stopCapture();

    manager->onAudioQuality = nullptr;
    start();
    EXPECT_TRUE(input->pushBuffer(1.0f));
    manager->stopCapture();
    EXPECT_TRUE(chunks.empty());
}

TEST_F(AudioManagerTest, WarmUpPreparesTheInputWithoutCapturing) {
    manager->warmUp();
    // Warming up reaches the input's prepare step once but does not start it, so no audio can flow
    // yet.
    EXPECT_EQ(input->prepareCount(), 1);
    EXPECT_EQ(input->startCount(), 0);
    EXPECT_FALSE(manager->isCapturing());
}

TEST_F(AudioManagerTest, ADisconnectedDeviceStopsCapturingAndStopStillCleansUp) {
    start();
    input->disconnect();
    EXPECT_FALSE(manager->isCapturing());
    // The manager no longer counts as capturing, yet this stop must still reach the input, unlike
    // a stop when idle. Otherwise the lost device would not be released before the next start.
    manager->stopCapture();
    EXPECT_EQ(input->stopCount(), 1);
    start();
    EXPECT_TRUE(manager->isCapturing());
}

TEST_F(AudioManagerTest, ReleasingTheManagerEndsTheCaptureWithoutAnotherCallback) {
    resamplers.setHoldBack(100);
    start();
    input->pushBuffer(0.25f);
    ASSERT_EQ(chunks.size(), 1u);
    // The resampler still holds 100 frames. stopCapture would deliver them, but destruction drops
    // them, because the owner of the callbacks may be going away too.
    manager.reset();
    EXPECT_FALSE(input->isRunning());
    EXPECT_FALSE(input->pushBuffer(0.25f));
    EXPECT_EQ(chunks.size(), 1u);
}

TEST(AudioManagerPlatform, TheDefaultManagerUsesTheInstalledPorts) {
    // The installed platform is shared by the whole process, so it is saved here and put back at
    // the end for the tests that follow.
    const Platform saved = Platform::current();
    {
        // With no ports at all, warmUp has to do nothing and a start has to fail as a format error
        // instead of using a null input.
        Platform::install(Platform{});
        AudioManager bare;
        bare.warmUp();
        const auto failed = bare.startCapture();
        ASSERT_FALSE(failed.ok());
        EXPECT_TRUE(AudioManagerError::is(failed.error(), AudioManagerError::formatError));
    }
    {
        auto input = std::make_shared<FakeAudioInput>(44100);
        FakeResamplers resamplers;
        Platform platform;
        platform.audioInput = input;
        platform.makeResampler = resamplers.factory();
        // The ports are installed before the manager is made, since a manager made without
        // arguments gets them from the platform.
        Platform::install(platform);
        AudioManager manager;
        int delivered = 0;
        manager.onAudioBuffer = [&](const std::vector<std::uint8_t>& chunk) {
            // 4410 frames at 44.1 kHz are a tenth of a second, so 1600 samples of two bytes each.
            EXPECT_EQ(chunk.size(), 3200u);
            ++delivered;
        };
        ASSERT_TRUE(manager.startCapture().ok());
        EXPECT_EQ(input->framesPerBuffer(), 4410u);
        input->pushBuffer(0.25f);
        manager.stopCapture();
        EXPECT_EQ(delivered, 1);
    }
    Platform::install(saved);
}

}  // namespace
}  // namespace wistrel
