#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "App/AudioCapture.h"
#include "Managers/AudioManager.h"
#include "Runtime/SerialQueue.h"

namespace wistrel {

// The session's microphone capture through an AudioManager it owns, driven on
// a worker of its own so that a stalled sound server never holds up the
// caller. A stop asked while a start is still under way stops that capture
// right after it opens.
class AudioManagerCapture : public AudioCapture {
public:
    // The audio manager of the installed platform unless one is given.
    explicit AudioManagerCapture(std::unique_ptr<AudioManager> manager = std::make_unique<AudioManager>());

    void warmUp() override;
    void setOnAudioBuffer(BufferCallback callback) override;
    void startCapture(StartHandler done) override;
    void stopCapture() override;
    bool isCapturing() const override;

private:
    // Shared with the jobs still queued, so that they may outlive this object.
    struct Shared {
        explicit Shared(std::unique_ptr<AudioManager> manager) : manager(std::move(manager)) {}
        const std::unique_ptr<AudioManager> manager;
        std::atomic<std::uint64_t> stopsAsked{0};
        std::atomic<std::uint64_t> stopsDone{0};
    };

    const std::shared_ptr<Shared> shared_;
    SerialQueue worker_;
};

}  // namespace wistrel
