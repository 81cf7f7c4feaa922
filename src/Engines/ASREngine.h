#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "Runtime/MonotonicClock.h"
#include "Runtime/Result.h"
#include "Runtime/Task.h"

namespace wistrel {

// One chunk of audio: signed 16-bit little-endian mono PCM at 16,000 Hz, about 100 ms.
using AudioChunk = std::vector<std::uint8_t>;

// The errors of the engine contract.
struct ASREngineError {
    enum Kind { connectionFailed = 1, notStarted, authenticationFailed, timeout };
    static constexpr const char* kDomain = "ASREngineError";

    static Error make(Kind kind, const std::string& message = {});
    static bool is(const Error& error, Kind kind) { return error.is(kDomain, kind); }
};

// The contract every speech engine fulfils. One engine per recording: the owner
// sets the three callbacks before start(), starts it, feeds it from the capture
// thread, stops it once and releases it. Callbacks are called on the engine's
// own threads, never on the main thread.
class ASREngine {
public:
    virtual ~ASREngine() = default;

    std::function<void(const std::string&)> onPartialResult;
    std::function<void(const std::string&)> onFinalResult;
    std::function<void(const Error&)> onError;

    // True while audio handed to feedAudio has not been passed on yet. Safe from
    // any thread; never blocks on the network.
    virtual bool hasPendingAudioFrames() const = 0;

    // Begins recognition; completes once the engine accepts audio. Completion may
    // come from any thread. A stop request ends the wait as the engine sees fit.
    virtual void start(std::stop_token stop, Completion<void> done) = 0;

    // Hands over one chunk. Called on the capture thread; returns at once and
    // does no harm after stop() or once the owner let go of the engine.
    virtual void feedAudio(const AudioChunk& chunk) = 0;

    // Ends the audio stream and completes with the final transcript (maybe empty).
    virtual void stop(std::stop_token stop, Completion<std::string> done) = 0;
};

using EngineFactory = std::function<std::shared_ptr<ASREngine>()>;

// Awaitable forms of start() and stop(); they keep the engine alive until the
// operation completed.
inline auto startEngine(std::shared_ptr<ASREngine> engine) {
    return bridge<void>([engine = std::move(engine)](std::stop_token stop, Completion<void> done) {
        engine->start(std::move(stop), std::move(done));
    });
}
inline auto stopEngine(std::shared_ptr<ASREngine> engine) {
    return bridge<std::string>([engine = std::move(engine)](std::stop_token stop, Completion<std::string> done) {
        engine->stop(std::move(stop), std::move(done));
    });
}

// Silences partial results from the key release until the next recording starts.
class PartialSuppressor {
public:
    void suppress();
    void reset();
    bool isSuppressed() const;

private:
    mutable std::mutex lock_;
    bool suppressed_ = false;
};

// Lets a partial through only when its text is new and at least the interval
// has passed since the last partial that went through.
class PartialThrottler {
public:
    explicit PartialThrottler(std::uint64_t intervalMs, MonotonicClock clock = systemMonotonicNanos);

    bool shouldDispatch(const std::string& text);
    void reset();

private:
    std::mutex lock_;
    std::string lastText_;
    std::uint64_t lastTime_ = 0;
    // No partial has passed since construction or reset: the next new text
    // passes whatever the clock reads.
    bool passedSinceReset_ = false;
    const std::uint64_t intervalNanos_;
    const MonotonicClock clock_;
};

}  // namespace wistrel
