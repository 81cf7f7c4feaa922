#pragma once

#include <atomic>
#include <mutex>

#include "Platform/AudioInput.h"

struct PaStreamCallbackTimeInfo;

namespace wistrel {

// The default input device through PortAudio (ALSA's "default" device, which
// is PulseAudio's default source when a server runs): float32 mono at the
// device's default rate. Every PortAudio call runs under one lock, so prepare
// on a background thread and start on the main thread never overlap; the
// capture thread never takes it.
class PortAudioInput : public AudioInput {
public:
    PortAudioInput();
    ~PortAudioInput() override;

    PortAudioInput(const PortAudioInput&) = delete;
    PortAudioInput& operator=(const PortAudioInput&) = delete;

    void prepare() override;
    Result<AudioInputFormat> defaultFormat() override;
    Result<void> start(double sampleRate, std::size_t framesPerBuffer, FrameHandler handler) override;
    void stop() override;
    bool isRunning() const override;

private:
    static int onInput(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                       unsigned long flags, void* self);
    static void onFinished(void* self);

    bool ensureInitialised();
    int defaultDevice();
    void closeStream();

    std::mutex lock_;
    bool initialised_ = false;
    void* stream_ = nullptr;  // PaStream
    // Set before the stream starts and cleared after it is closed: the
    // capture thread reads it without a lock.
    FrameHandler handler_;
    std::atomic<bool> running_{false};
};

}  // namespace wistrel
