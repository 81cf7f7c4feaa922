#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Managers/AudioAnalyzer.h"
#include "Platform/AudioInput.h"
#include "Platform/Resampler.h"
#include "Runtime/Result.h"

namespace wistrel {

// Level alerts of the capture. Only clipping and tooQuiet are ever sent.
enum class AudioQualityAlert { clipping, tooQuiet, normal };

// Failures to set up the conversion to the chunk format.
struct AudioManagerError {
    enum Kind { formatError = 1, converterError };
    static constexpr const char* kDomain = "AudioManagerError";

    static Error make(Kind kind);
    static bool is(const Error& error, Kind kind) { return error.is(kDomain, kind); }
};

// Captures the default microphone and hands on its audio as chunks of signed
// 16-bit little-endian mono PCM at 16 kHz (the engines' AudioChunk), one per
// 100 ms of input; chunks below the level gate are dropped.
//
// warmUp, startCapture and stopCapture may wait on the sound server: they
// belong to one thread at a time (the capture's worker), never the main
// thread; isCapturing answers at once on any thread. The callbacks run on the
// capture thread, except for the last chunk of a capture, which stopCapture
// delivers on its own thread once the capture thread has ended. The callbacks
// are read when a capture starts: set them before startCapture.
class AudioManager {
public:
    // The chunk is valid for the call only; a handler that keeps it copies it.
    using ChunkHandler = std::function<void(const std::vector<std::uint8_t>& chunk)>;
    using QualityHandler = std::function<void(AudioQualityAlert alert)>;

    static constexpr double targetSampleRate = 16000;
    static constexpr std::uint32_t targetChannels = 1;

    // The audio input and resampler of the installed Platform.
    AudioManager();
    AudioManager(std::shared_ptr<AudioInput> input, ResamplerFactory makeResampler);
    // Ends a running capture without delivering its last chunk.
    ~AudioManager();

    AudioManager(const AudioManager&) = delete;
    AudioManager& operator=(const AudioManager&) = delete;

    ChunkHandler onAudioBuffer;
    QualityHandler onAudioQuality;

    // Readies the audio system ahead of the first capture. Reports nothing.
    void warmUp();

    // Opens the default input device and starts delivering chunks. Fails with
    // formatError when there is no input device or no usable format, with
    // converterError when no resampler can be made for the input rate, or with
    // the input's own start error (then nothing is left running).
    Result<void> startCapture();

    // Stops the input, delivers what the resampler still held back (through
    // the same level gate), resets the quiet run and drops the conversion
    // buffers. Does nothing when no capture runs, so a second call is harmless.
    void stopCapture();

    // Whether a capture runs and its input still delivers; any thread.
    bool isCapturing() const;

private:
    struct Capture;

    void convert(Capture& capture, const float* frames, std::size_t count);
    void deliver(Capture& capture);

    std::shared_ptr<AudioInput> input_;
    ResamplerFactory makeResampler_;
    AudioAnalyzer::QuietTracker quietTracker_;
    // Present from a successful start to the next stop; the capture thread
    // uses only what it holds.
    std::unique_ptr<Capture> capture_;
    // Whether capture_ is present, for isCapturing on other threads.
    std::atomic<bool> capturing_{false};
};

}  // namespace wistrel
