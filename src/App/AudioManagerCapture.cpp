#include "App/AudioManagerCapture.h"

namespace wistrel {

AudioManagerCapture::AudioManagerCapture(std::unique_ptr<AudioManager> manager)
    : shared_(std::make_shared<Shared>(std::move(manager))) {}

void AudioManagerCapture::warmUp() {
    worker_.post([shared = shared_] { shared->manager->warmUp(); });
}

void AudioManagerCapture::setOnAudioBuffer(BufferCallback callback) {
    worker_.post([shared = shared_, callback = std::move(callback)]() mutable {
        shared->manager->onAudioBuffer = std::move(callback);
    });
}

void AudioManagerCapture::startCapture(StartHandler done) {
    worker_.post([shared = shared_, done = std::move(done)] { done(shared->manager->startCapture()); });
}

void AudioManagerCapture::stopCapture() {
    shared_->stopsAsked.fetch_add(1);
    worker_.post([shared = shared_] {
        shared->manager->stopCapture();
        shared->stopsDone.fetch_add(1);
    });
}

bool AudioManagerCapture::isCapturing() const {
    return shared_->stopsDone.load() == shared_->stopsAsked.load() && shared_->manager->isCapturing();
}

}  // namespace wistrel
