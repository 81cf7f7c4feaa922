#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Platform/AudioInput.h"

namespace wistrel::test {

// An input device driven by hand: the test (or a thread of its own) pushes
// frames, which reach the handler on the pushing thread as they would on the
// capture thread. stop() waits for a push in progress, as the real input does
// (so a handler must not call stop() itself, on the real input neither).
class FakeAudioInput : public AudioInput {
public:
    explicit FakeAudioInput(double sampleRate = 48000) : sampleRate_(sampleRate) {}

    // The device. With no device, defaultFormat() and start() fail.
    void setSampleRate(double rate);
    void setNoDevice();
    // The next start() fails with this error (once).
    void failNextStart(Error error);
    // The device goes away mid-capture: delivery ends and isRunning() is false.
    void disconnect();
    // From now on start() waits on its caller's thread until releaseStarts(),
    // as a start on a stalled sound server does.
    void holdStarts();
    void releaseStarts();
    // Waits in real time until a start() waits on the hold; false after the timeout.
    bool waitForHeldStart(std::chrono::milliseconds timeout);

    // Delivers frames to the running handler; false when nothing runs.
    bool push(std::span<const float> frames);
    // Delivers one buffer of the requested size: a square wave of this
    // amplitude (RMS and peak both equal `amplitude`; 0 is digital silence).
    bool pushBuffer(float amplitude);

    int prepareCount() const;
    int startCount() const;
    int stopCount() const;
    // The arguments of the last successful start().
    double startedRate() const;
    std::size_t framesPerBuffer() const;

    void prepare() override;
    Result<AudioInputFormat> defaultFormat() override;
    Result<void> start(double sampleRate, std::size_t framesPerBuffer, FrameHandler handler) override;
    void stop() override;
    bool isRunning() const override;

private:
    mutable std::mutex lock_;
    // Held while a handler runs, so that stop() waits for it.
    std::mutex delivery_;
    // The hold of start(), apart from lock_ so that the other calls answer meanwhile.
    std::mutex hold_;
    std::condition_variable holdChanged_;
    bool held_ = false;
    int waitingStarts_ = 0;
    std::optional<double> sampleRate_;
    std::optional<Error> startError_;
    FrameHandler handler_;
    bool running_ = false;
    int prepares_ = 0;
    int starts_ = 0;
    int stops_ = 0;
    double startedRate_ = 0;
    std::size_t framesPerBuffer_ = 0;
};

}  // namespace wistrel::test
