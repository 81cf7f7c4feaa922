#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "Engines/ASREngine.h"

namespace wistrel::test {

// An engine whose start() and stop() complete when the test says (or at once,
// with the scripted outcome), and whose results and errors the test emits,
// inline or from a thread of their own, as an engine's threads would.
class ScriptedEngine : public ASREngine {
public:
    // The executor whose clock times the start() and stop() calls.
    explicit ScriptedEngine(Executor* clock = nullptr) : clock_(clock) {}

    bool hasPendingAudioFrames() const override;
    void start(std::stop_token stop, Completion<void> done) override;
    void feedAudio(const AudioChunk& chunk) override;
    void stop(std::stop_token stop, Completion<std::string> done) override;

    // Outcomes used when the call completes at once.
    bool holdStart = false;
    bool holdStop = false;
    std::optional<Error> startError;
    std::optional<Error> stopError;
    std::string finalText;
    // Answers of successive hasPendingAudioFrames reads; then `pendingAfter`.
    void scriptPending(std::deque<bool> answers, bool after);

    // Completes a held call.
    void completeStart(Result<void> result = {});
    void completeStop(Result<std::string> result);
    bool startHeld() const;
    bool stopHeld() const;

    void emitPartial(const std::string& text, bool fromThread = false);
    void emitFinal(const std::string& text, bool fromThread = false);
    void emitError(const Error& error, bool fromThread = false);

    int startCalls() const { return startCalls_.load(); }
    int stopCalls() const { return stopCalls_.load(); }
    int chunksFed() const { return chunksFed_.load(); }
    int pendingReads() const;
    std::optional<TimePoint> stopCalledAt() const;

private:
    Executor* clock_;
    mutable std::mutex mutex_;
    mutable std::deque<bool> pendingAnswers_;
    mutable int pendingReads_ = 0;
    bool pendingAfter_ = false;
    std::optional<Completion<void>> heldStart_;
    std::optional<Completion<std::string>> heldStop_;
    std::optional<TimePoint> stopCalledAt_;
    std::atomic<int> startCalls_{0};
    std::atomic<int> stopCalls_{0};
    std::atomic<int> chunksFed_{0};
};

}  // namespace wistrel::test
