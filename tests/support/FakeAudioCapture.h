#pragma once

#include <mutex>
#include <optional>

#include "App/AudioCapture.h"

namespace wistrel::test {

// Audio capture that records its calls; the test delivers chunks with feed().
class FakeAudioCapture : public AudioCapture {
public:
    void warmUp() override { ++warmUps; }
    void setOnAudioBuffer(BufferCallback callback) override {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    Result<void> startCapture() override {
        ++starts;
        if (startError) return *startError;
        capturing = true;
        return {};
    }
    void stopCapture() override {
        ++stopCalls;
        capturing = false;
    }
    bool isCapturing() const override { return capturing; }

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
    bool capturing = false;
    int warmUps = 0;
    int starts = 0;
    int stopCalls = 0;

private:
    std::mutex mutex_;
    BufferCallback callback_;
};

}  // namespace wistrel::test
