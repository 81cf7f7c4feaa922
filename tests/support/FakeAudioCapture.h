#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "App/AudioCapture.h"

namespace wistrel::test {

// Audio capture that records its calls; the test delivers chunks with feed().
// Starts answer at once, or, with holdStarts, when the test calls
// answerStart(), as a worker waiting on the sound server would. A stop asked
// while a start is pending stops that capture as soon as it has opened.
class FakeAudioCapture : public AudioCapture {
public:
    void warmUp() override { ++warmUps; }
    void setOnAudioBuffer(BufferCallback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    void startCapture(StartHandler done) override {
        ++starts;
        pending_.push_back(Pending{std::move(done)});
        if (!holdStarts) answerStart(startError ? Result<void>(*startError) : Result<void>());
    }
    void stopCapture() override {
        ++stopCalls;
        capturing = false;
        for (auto& pending : pending_) pending.stopped = true;
    }
    bool isCapturing() const override { return capturing; }

    // Answers the oldest pending start with `outcome`.
    void answerStart(Result<void> outcome = {}) {
        Pending pending = std::move(pending_.front());
        pending_.pop_front();
        if (outcome) {
            if (pending.stopped) {
                ++closedAfterOpening;
            } else {
                capturing = true;
            }
        }
        pending.done(std::move(outcome));
    }
    bool hasPendingStart() const { return !pending_.empty(); }

    // Calls the installed callback as the capture thread would.
    void feed(const AudioChunk& chunk) {
        BufferCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback) callback(chunk);
    }

    std::optional<Error> startError;
    bool holdStarts = false;
    bool capturing = false;
    int warmUps = 0;
    int starts = 0;
    int stopCalls = 0;
    // Starts that succeeded after a stop had been asked, and were stopped then.
    int closedAfterOpening = 0;

private:
    struct Pending {
        StartHandler done;
        bool stopped = false;
    };

    std::mutex mutex_;
    BufferCallback callback_;
    std::deque<Pending> pending_;
};

}  // namespace wistrel::test
