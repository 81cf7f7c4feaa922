/*
 * Builds the engine errors and decides which partial results go on, by a suppression flag and a
 * throttle, each guarded by its own mutex.
 */
#include "Engines/ASREngine.h"

namespace wistrel {

Error ASREngineError::make(Kind kind, const std::string& message) {
    switch (kind) {
        case connectionFailed:
            return Error(kDomain, kind, message.empty() ? "Connection failed." : "Connection failed: " + message);
        case notStarted:
            return Error(kDomain, kind, "The speech engine was not started.");
        case authenticationFailed:
            return Error(kDomain, kind, "Speech recognition is not authorised.");
        case timeout:
            return Error(kDomain, kind, "The speech engine timed out.");
    }
    // Reached only for a value outside the enumerators.
    return Error(kDomain, kind, "Speech recognition failed.");
}

void PartialSuppressor::suppress() {
    std::lock_guard guard(lock_);
    suppressed_ = true;
}

void PartialSuppressor::reset() {
    std::lock_guard guard(lock_);
    suppressed_ = false;
}

bool PartialSuppressor::isSuppressed() const {
    std::lock_guard guard(lock_);
    return suppressed_;
}

PartialThrottler::PartialThrottler(std::uint64_t intervalMs, MonotonicClock clock)
    : intervalNanos_(intervalMs * 1'000'000ULL), clock_(std::move(clock)) {}

bool PartialThrottler::shouldDispatch(const std::string& text) {
    std::lock_guard guard(lock_);
    const std::uint64_t now = clock_();
    // A clock reading earlier than lastTime_ counts as no time passed, avoiding unsigned
    // wrap-around.
    const std::uint64_t elapsed = now >= lastTime_ ? now - lastTime_ : 0;
    // With a 100 ms interval, new text 40 ms after the last pass is dropped. Drops leave the state
    // untouched, so that text can pass later. An empty first text is refused because lastText_
    // starts empty.
    if (text == lastText_ || (passedSinceReset_ && elapsed < intervalNanos_)) return false;
    lastText_ = text;
    lastTime_ = now;
    passedSinceReset_ = true;
    return true;
}

void PartialThrottler::reset() {
    std::lock_guard guard(lock_);
    lastText_.clear();
    lastTime_ = 0;
    passedSinceReset_ = false;
}

}  // namespace wistrel
