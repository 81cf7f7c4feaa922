#pragma once

#include <functional>

#include "Engines/ASREngine.h"
#include "Runtime/Result.h"

namespace wistrel {

// The microphone capture that a session drives (the audio manager).
class AudioCapture {
public:
    using BufferCallback = std::function<void(const AudioChunk&)>;

    virtual ~AudioCapture() = default;

    // Prepares the input device without starting capture; any thread.
    virtual void warmUp() = 0;
    // Replaces the callback called on the capture thread with each chunk.
    virtual void setOnAudioBuffer(BufferCallback callback) = 0;
    // Starts the input; chunks flow to the callback. Main thread.
    virtual Result<void> startCapture() = 0;
    // Stops the input; does nothing when it is not running. Main thread.
    virtual void stopCapture() = 0;
    virtual bool isCapturing() const = 0;
};

}  // namespace wistrel
