#pragma once

#include <functional>
#include <memory>

#include "Engines/ASREngine.h"
#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// The microphone capture that a session drives (the audio manager). Its start
// and stop may wait on the sound server: they run in the order asked on the
// capture's own worker, and the calls below return at once.
class AudioCapture {
public:
    using BufferCallback = std::function<void(const AudioChunk&)>;
    using StartHandler = std::function<void(Result<void>)>;

    virtual ~AudioCapture() = default;

    // Prepares the input device without starting capture; any thread.
    virtual void warmUp() = 0;
    // Replaces the callback called on the capture thread with each chunk,
    // for the captures started after this call.
    virtual void setOnAudioBuffer(BufferCallback callback) = 0;
    // Starts the input once what was asked before is done; `done` gets the
    // outcome on the capture's worker. Main thread.
    virtual void startCapture(StartHandler done) = 0;
    // Stops the input, and a start asked before it as soon as that start has
    // opened the device; the last chunk may come on the worker. Does nothing
    // when nothing runs. Main thread.
    virtual void stopCapture() = 0;
    // A capture runs and no stop has been asked since it started.
    virtual bool isCapturing() const = 0;
};

// Awaits the capture's start; resumes on the awaiting task's executor.
inline auto awaitCaptureStart(std::shared_ptr<AudioCapture> audio) {
    return bridge<void>([audio = std::move(audio)](std::stop_token, Completion<void> done) {
        audio->startCapture([done](Result<void> outcome) { done(std::move(outcome)); });
    });
}

}  // namespace wistrel
