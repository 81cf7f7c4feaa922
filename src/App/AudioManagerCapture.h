#pragma once

#include <memory>

#include "App/AudioCapture.h"
#include "Managers/AudioManager.h"

namespace wistrel {

// The session's microphone capture through an AudioManager it owns.
class AudioManagerCapture : public AudioCapture {
public:
    // The audio manager of the installed platform unless one is given.
    explicit AudioManagerCapture(std::unique_ptr<AudioManager> manager = std::make_unique<AudioManager>())
        : manager_(std::move(manager)) {}

    void warmUp() override { manager_->warmUp(); }
    void setOnAudioBuffer(BufferCallback callback) override { manager_->onAudioBuffer = std::move(callback); }
    Result<void> startCapture() override { return manager_->startCapture(); }
    void stopCapture() override { manager_->stopCapture(); }
    bool isCapturing() const override { return manager_->isCapturing(); }

    AudioManager& manager() { return *manager_; }

private:
    std::unique_ptr<AudioManager> manager_;
};

}  // namespace wistrel
