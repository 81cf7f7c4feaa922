/*
 * Plays a microphone from memory: start() stores the caller's handler and push() runs it on the
 * pushing thread while the input is running. Separate mutexes guard the state, a delivery in
 * progress and the hold on starts. Where the delivery and state locks are both needed, delivery
 * comes first; keep that order, or push(), stop() and disconnect() could deadlock.
 */
#include "support/FakeAudioInput.h"

namespace wistrel::test {

void FakeAudioInput::setSampleRate(double rate) {
    std::lock_guard guard(lock_);
    sampleRate_ = rate;
}

void FakeAudioInput::setNoDevice() {
    std::lock_guard guard(lock_);
    sampleRate_.reset();
}

void FakeAudioInput::failNextStart(Error error) {
    std::lock_guard guard(lock_);
    startError_ = std::move(error);
}

// Leaves handler_ set, unlike stop(), so a stop() after the disconnect still counts.
void FakeAudioInput::disconnect() {
    std::lock_guard delivering(delivery_);
    std::lock_guard guard(lock_);
    running_ = false;
}

void FakeAudioInput::holdStarts() {
    std::lock_guard hold(hold_);
    held_ = true;
}

void FakeAudioInput::releaseStarts() {
    {
        std::lock_guard hold(hold_);
        held_ = false;
    }
    holdChanged_.notify_all();
}

bool FakeAudioInput::waitForHeldStart(std::chrono::milliseconds timeout) {
    std::unique_lock hold(hold_);
    return holdChanged_.wait_for(hold, timeout, [this] { return waitingStarts_ > 0; });
}

bool FakeAudioInput::push(std::span<const float> frames) {
    std::lock_guard delivering(delivery_);
    FrameHandler handler;
    {
        std::lock_guard guard(lock_);
        if (!running_) return false;
        // The handler is copied so that it runs without lock_ and can call isRunning() or the
        // counters; delivery_ stays held throughout.
        handler = handler_;
    }
    handler(frames.data(), frames.size());
    return true;
}

bool FakeAudioInput::pushBuffer(float amplitude) {
    // Before the first successful start() the size is 0, so the buffer is empty and push() returns
    // false.
    std::vector<float> frames(framesPerBuffer());
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = i % 2 == 0 ? amplitude : -amplitude;
    return push(frames);
}

int FakeAudioInput::prepareCount() const {
    std::lock_guard guard(lock_);
    return prepares_;
}

int FakeAudioInput::startCount() const {
    std::lock_guard guard(lock_);
    return starts_;
}

int FakeAudioInput::stopCount() const {
    std::lock_guard guard(lock_);
    return stops_;
}

double FakeAudioInput::startedRate() const {
    std::lock_guard guard(lock_);
    return startedRate_;
}

std::size_t FakeAudioInput::framesPerBuffer() const {
    std::lock_guard guard(lock_);
    return framesPerBuffer_;
}

void FakeAudioInput::prepare() {
    std::lock_guard guard(lock_);
    ++prepares_;
}

Result<AudioInputFormat> FakeAudioInput::defaultFormat() {
    std::lock_guard guard(lock_);
    if (!sampleRate_) return Error("AudioInput", 1, "No microphone was found.");
    return AudioInputFormat{.sampleRate = *sampleRate_};
}

Result<void> FakeAudioInput::start(double sampleRate, std::size_t framesPerBuffer, FrameHandler handler) {
    {
        std::unique_lock hold(hold_);
        if (held_) {
            // Raised before the notification so that waitForHeldStart() finds its condition true.
            // Both directions share holdChanged_, hence notify_all; waiting releases hold_, which
            // lets releaseStarts() in.
            ++waitingStarts_;
            holdChanged_.notify_all();
            holdChanged_.wait(hold, [this] { return !held_; });
            --waitingStarts_;
        }
    }
    // State is examined only after the hold ends, so a setNoDevice() made meanwhile fails the held
    // start.
    std::lock_guard guard(lock_);
    if (running_) return Error("AudioInput", 2, "The microphone is already in use by this capture.");
    if (!sampleRate_) return Error("AudioInput", 1, "No microphone was found.");
    // Checked last: a start refused as already running or without a device leaves the scripted
    // error for a later one.
    if (startError_) {
        Error error = std::move(*startError_);
        startError_.reset();
        return error;
    }
    ++starts_;
    startedRate_ = sampleRate;
    framesPerBuffer_ = framesPerBuffer;
    handler_ = std::move(handler);
    running_ = true;
    return {};
}

void FakeAudioInput::stop() {
    std::lock_guard delivering(delivery_);
    std::lock_guard guard(lock_);
    // Tests the handler, not running_: start, disconnect, stop, stop gives a stopCount() of 1.
    if (!handler_) return;
    ++stops_;
    running_ = false;
    handler_ = nullptr;
}

bool FakeAudioInput::isRunning() const {
    std::lock_guard guard(lock_);
    return running_;
}

}  // namespace wistrel::test
