#pragma once

#include <cstddef>
#include <functional>

#include "Runtime/Result.h"

namespace wistrel {

// What the default input device delivers.
struct AudioInputFormat {
    double sampleRate = 0;  // frames per second
};

// The default microphone. Frames arrive as float32 mono samples, full scale
// 1.0, on the backend's own capture thread. The calls may come from different
// threads (prepare from a background thread at launch, the others from the
// main thread); the implementation serialises them.
class AudioInput {
public:
    // Called on the capture thread with `count` frames; must return quickly.
    using FrameHandler = std::function<void(const float* frames, std::size_t count)>;

    virtual ~AudioInput() = default;

    // Readies the audio system ahead of the first capture. Reports nothing.
    virtual void prepare() = 0;

    // The current default input device's format; an error when there is no
    // input device.
    virtual Result<AudioInputFormat> defaultFormat() = 0;

    // Opens the default input device at `sampleRate` and starts delivery: one
    // call of `handler` per `framesPerBuffer` frames of input. On failure
    // nothing runs and the handler is never called.
    virtual Result<void> start(double sampleRate, std::size_t framesPerBuffer, FrameHandler handler) = 0;

    // Ends delivery. Once it returns the handler is not running and is never
    // called again. Does nothing when nothing runs.
    virtual void stop() = 0;

    // Whether delivery runs: started, not stopped, and the device still
    // delivering.
    virtual bool isRunning() const = 0;
};

}  // namespace wistrel
