/*
 * Plays an engine whose outcomes the test sets beforehand or delivers by hand. A start or stop
 * call either completes on the spot from the public fields or parks its completion, which
 * completeStart or completeStop later takes out and calls. The mutex guards the parked completions
 * and the pending answers; the test writes the public fields without it, so they must be set
 * before the calls that read them.
 */
#include "support/ScriptedEngine.h"

#include <thread>

namespace wistrel::test {

namespace {

// Joins before returning, so the callback has finished when an emit method returns. A callback
// that waits for the emitting thread would therefore hang.
template <class F>
void runOn(bool fromThread, F&& f) {
    if (!fromThread) {
        f();
        return;
    }
    std::thread thread(std::forward<F>(f));
    thread.join();
}

}  // namespace

bool ScriptedEngine::hasPendingAudioFrames() const {
    std::lock_guard lock(mutex_);
    ++pendingReads_;
    // Scripted with {true, false} and after = true, the reads give true, false, then true from
    // there on.
    if (pendingAnswers_.empty()) return pendingAfter_;
    const bool answer = pendingAnswers_.front();
    pendingAnswers_.pop_front();
    return answer;
}

void ScriptedEngine::scriptPending(std::deque<bool> answers, bool after) {
    std::lock_guard lock(mutex_);
    // Replaces answers not yet read; the read count goes on.
    pendingAnswers_ = std::move(answers);
    pendingAfter_ = after;
}

int ScriptedEngine::pendingReads() const {
    std::lock_guard lock(mutex_);
    return pendingReads_;
}

void ScriptedEngine::start(std::stop_token, Completion<void> done) {
    ++startCalls_;
    if (holdStart) {
        std::lock_guard lock(mutex_);
        heldStart_.emplace(std::move(done));
        return;
    }
    if (startError) done(*startError);
    else done();
}

void ScriptedEngine::feedAudio(const AudioChunk&) { ++chunksFed_; }

void ScriptedEngine::stop(std::stop_token, Completion<std::string> done) {
    ++stopCalls_;
    {
        std::lock_guard lock(mutex_);
        // Noted for held calls too; a later stop overwrites it, and without a clock it stays
        // empty.
        if (clock_) stopCalledAt_ = clock_->now();
        if (holdStop) {
            heldStop_.emplace(std::move(done));
            return;
        }
    }
    // Called after the lock is released, as the completion may call back into this engine.
    if (stopError) done(*stopError);
    else done(finalText);
}

void ScriptedEngine::completeStart(Result<void> result) {
    std::optional<Completion<void>> held;
    {
        std::lock_guard lock(mutex_);
        // Emptying the slot first means a second completeStart does nothing, and the completion,
        // run outside the lock, may start the engine again.
        held = std::exchange(heldStart_, std::nullopt);
    }
    if (held) (*held)(std::move(result));
}

void ScriptedEngine::completeStop(Result<std::string> result) {
    std::optional<Completion<std::string>> held;
    {
        std::lock_guard lock(mutex_);
        held = std::exchange(heldStop_, std::nullopt);
    }
    if (held) (*held)(std::move(result));
}

bool ScriptedEngine::startHeld() const {
    std::lock_guard lock(mutex_);
    return heldStart_.has_value();
}

bool ScriptedEngine::stopHeld() const {
    std::lock_guard lock(mutex_);
    return heldStop_.has_value();
}

std::optional<TimePoint> ScriptedEngine::stopCalledAt() const {
    std::lock_guard lock(mutex_);
    return stopCalledAt_;
}

void ScriptedEngine::emitPartial(const std::string& text, bool fromThread) {
    runOn(fromThread, [this, text] {
        if (onPartialResult) onPartialResult(text);
    });
}

void ScriptedEngine::emitFinal(const std::string& text, bool fromThread) {
    runOn(fromThread, [this, text] {
        if (onFinalResult) onFinalResult(text);
    });
}

void ScriptedEngine::emitError(const Error& error, bool fromThread) {
    runOn(fromThread, [this, error] {
        if (onError) onError(error);
    });
}

}  // namespace wistrel::test
