/*
 * Plays recorded speech into a virtual microphone and checks what the capture path makes of it:
 * PortAudio input passes through AudioManager, with a soxr resampler, and comes out as 16-bit
 * chunks stored with their arrival times. The callback and the test body share those chunks under
 * a mutex. A fixture test waits for raw buffers, drains old chunks, plays a file, pauses briefly
 * and stops, so that it counts only that file's audio. Other tests build their own manager, to
 * overlap warm-up with start and to start without a server.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Managers/AudioManager.h"
#include "Platform/Linux/PortAudioInput.h"
#include "Platform/Linux/SoxrResampler.h"
#include "support/audio/PrivateMicrophone.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kData = "/usr/share/pocketsphinx/test/data";
const std::string kGoForward = kData + "/goforward.raw";  // 2.79 s, 16 kHz s16le mono
const std::string kLibrivox = kData + "/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";  // 7.1 s

struct Chunk {
    Clock::time_point at;
    std::size_t bytes;
    std::vector<std::int16_t> samples;
};

// Each test records from a null sink of its own (made the PulseAudio default
// source of this process through PULSE_SOURCE), so that audio other tests play
// into the shared virtual microphone never reaches it.
class AudioCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        microphone_.emplace("wistrel_audio");
        ASSERT_TRUE(microphone_->ok()) << "PulseAudio is not running (run under scripts/with-headless-services)";

        manager = std::make_unique<AudioManager>(input, makeSoxrResampler);
        manager->onAudioBuffer = [this](const std::vector<std::uint8_t>& bytes) {
            Chunk chunk{Clock::now(), bytes.size(), std::vector<std::int16_t>(bytes.size() / 2)};
            for (std::size_t i = 0; i < chunk.samples.size(); ++i) {
                // Low byte first: 0x34 0x12 gives 0x1234, and 0xFF 0xFF gives 65535, which the
                // cast turns into -1.
                chunk.samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
            }
            std::lock_guard guard(lock_);
            chunks_.push_back(std::move(chunk));
        };
    }

    void TearDown() override {
        // The manager goes first, while the microphone it records from and the chunk list its
        // callback fills still exist. Left to the destructors the order would be the reverse, as
        // it is declared before them.
        manager.reset();
        microphone_.reset();
    }

    void startAndWaitForAudio() {
        const auto started = manager->startCapture();
        ASSERT_TRUE(started.ok()) << started.error().description();
        ASSERT_TRUE(manager->isCapturing());
        // A new PulseAudio source may take a moment before its first buffer.
        const int before = input->buffers;
        const auto deadline = Clock::now() + 10s;
        while (input->buffers < before + 3 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
        // The count is taken relative to the start because it carries on from an earlier capture
        // in the same test. It covers raw input, so it rises in silence too, when no chunk is
        // delivered.
        ASSERT_GE(input->buffers, before + 3) << "no audio arrives from the input device";
    }

    void play(const std::string& file) { ASSERT_TRUE(microphone_->play(file)) << "paplay failed on " << file; }

    std::vector<Chunk> takeChunks() {
        std::lock_guard guard(lock_);
        // Taking also empties the list, so a call whose result is ignored discards everything
        // recorded so far.
        return std::exchange(chunks_, {});
    }

    std::shared_ptr<test::CountingInput> input = std::make_shared<test::CountingInput>();
    std::unique_ptr<AudioManager> manager;

private:
    std::optional<test::PrivateMicrophone> microphone_;
    std::mutex lock_;
    std::vector<Chunk> chunks_;
};

// Root mean square level against full scale: samples of a constant 16384 are 0.5, which gives
// about -6 dB. Pure silence gives minus infinity and an empty list NaN, so pass actual sound.
double dbfs(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (const auto s : samples) sum += (s / 32768.0) * (s / 32768.0);
    return 20 * std::log10(std::sqrt(sum / static_cast<double>(samples.size())));
}

std::vector<std::int16_t> readWavSamples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::int16_t> samples;
    // Starts behind the 44 bytes of a plain WAV header; a file with extra chunks before its data
    // would have them read as samples. The bound i + 1 drops an odd last byte.
    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return samples;
}

TEST_F(AudioCaptureTest, SpeechGivesAboutTenChunksASecondAndSilenceNone) {
    startAndWaitForAudio();

    // One second of the silent source: buffers arrive, no chunk passes the gate.
    takeChunks();
    const int before = input->buffers;
    std::this_thread::sleep_for(1s);
    // Without this count, the empty list below could also mean that the stream had stalled.
    EXPECT_GE(input->buffers - before, 8);
    EXPECT_TRUE(takeChunks().empty());

    // 7.1 s of read speech, every 100 ms of it above the gate.
    play(kLibrivox);
    // Gives the end of the speech, still on its way through the audio buffers, time to arrive
    // before the stop cuts it off.
    std::this_thread::sleep_for(300ms);
    manager->stopCapture();
    EXPECT_FALSE(manager->isCapturing());
    const auto chunks = takeChunks();

    ASSERT_GE(chunks.size(), 60u);
    EXPECT_LE(chunks.size(), 80u);
    const double seconds = std::chrono::duration<double>(chunks.back().at - chunks.front().at).count();
    // The time runs from the first chunk to the last, so it spans one gap fewer than there are
    // chunks: 71 chunks over 7.0 s make 10 a second.
    const double perSecond = static_cast<double>(chunks.size() - 1) / seconds;
    EXPECT_GT(perSecond, 8.5);
    EXPECT_LT(perSecond, 11.5);

    std::vector<std::int16_t> all;
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.bytes % 2, 0u);
        // A 100 ms piece at 16 kHz is 1600 samples, well inside these limits.
        EXPECT_GT(chunk.samples.size(), 500u);
        EXPECT_LT(chunk.samples.size(), 4000u);
        all.insert(all.end(), chunk.samples.begin(), chunk.samples.end());
    }
    // About 7.1 s at 16 kHz, at the level of the file (16-bit scale kept).
    EXPECT_NEAR(static_cast<double>(all.size()), 7.1 * 16000, 0.1 * 7.1 * 16000);
    // Samples scaled wrongly by a factor of two would be off by 6 dB, far beyond the 1 dB allowed.
    EXPECT_NEAR(dbfs(all), dbfs(readWavSamples(kLibrivox)), 1.0);
}

TEST_F(AudioCaptureTest, StartStopAndStartAgain) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << "capture " << round + 1);
        startAndWaitForAudio();
        takeChunks();
        play(kGoForward);
        std::this_thread::sleep_for(200ms);
        manager->stopCapture();
        EXPECT_FALSE(manager->isCapturing());
        const auto chunks = takeChunks();
        // 2.8 s of speech, a few of its 100 ms pieces below the gate.
        EXPECT_GE(chunks.size(), 18u);
        EXPECT_LE(chunks.size(), 32u);
        // Nothing comes after the stop.
        const int buffers = input->buffers;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(input->buffers, buffers);
        EXPECT_TRUE(takeChunks().empty());
        // Stopping a stopped capture has to be harmless, and the next round shows that a start
        // still works after it.
        manager->stopCapture();
    }
}

TEST_F(AudioCaptureTest, WarmUpOnAnotherThreadWhileStarting) {
    for (int round = 0; round < 3; ++round) {
        // A new input each round means the warm-up always meets one that has not been opened yet.
        auto fresh = std::make_shared<PortAudioInput>();
        AudioManager capture(fresh, makeSoxrResampler);
        std::thread warm([&] { capture.warmUp(); });
        const auto started = capture.startCapture();
        // Joined before the result is checked: a failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the process.
        warm.join();
        ASSERT_TRUE(started.ok()) << started.error().description();
        EXPECT_TRUE(capture.isCapturing());
        capture.stopCapture();
        EXPECT_FALSE(capture.isCapturing());
    }
}

TEST(AudioCaptureWithoutServer, NoInputDeviceGivesFormatError) {
    const char* saved = std::getenv("PULSE_SERVER");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/wistrel-no-pulse", 1);
    {
        auto input = std::make_shared<PortAudioInput>();
        EXPECT_FALSE(input->defaultFormat().ok());
        AudioManager manager(input, makeSoxrResampler);
        // Warm-up returns no error to check here; the start after it has to report the missing
        // device.
        manager.warmUp();
        const auto failed = manager.startCapture();
        ASSERT_FALSE(failed.ok());
        EXPECT_TRUE(AudioManagerError::is(failed.error(), AudioManagerError::formatError))
            << failed.error().description();
        EXPECT_FALSE(manager.isCapturing());
        manager.stopCapture();
    }
    // The block above has ended, so its input and manager are gone before the address changes
    // back. A variable that was absent is removed again, not left empty.
    if (previous) {
        ::setenv("PULSE_SERVER", previous->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace
}  // namespace wistrel
