#include "Managers/AudioManager.h"

#include <cmath>
#include <span>

#include "Platform/Platform.h"

namespace wistrel {

Error AudioManagerError::make(Kind kind) {
    switch (kind) {
        case formatError:
            return Error(kDomain, kind, "No usable microphone input was found.");
        case converterError:
            return Error(kDomain, kind, "The microphone audio could not be converted.");
    }
    return Error(kDomain, kind, "The microphone could not be set up.");
}

// One capture: what the capture thread works with, made at start, dropped at stop.
struct AudioManager::Capture {
    std::unique_ptr<Resampler> resampler;
    // The conversion output of one input buffer, reused for every buffer.
    std::vector<std::int16_t> converted;
    // The converted samples as floats, used only to measure the level; the bytes are made from the
    // integers.
    std::vector<float> levels;
    std::vector<std::uint8_t> bytes;
    ChunkHandler onAudioBuffer;
    QualityHandler onAudioQuality;
};

AudioManager::AudioManager()
    : AudioManager(Platform::current().audioInput, Platform::current().makeResampler) {}

AudioManager::AudioManager(std::shared_ptr<AudioInput> input, ResamplerFactory makeResampler)
    : input_(std::move(input)), makeResampler_(std::move(makeResampler)) {}

AudioManager::~AudioManager() {
    // Stops the callback, which points at this object and its capture. Unlike stopCapture, it does
    // not flush the resampler, so the last samples are not delivered.
    if (capture_) input_->stop();
}

void AudioManager::warmUp() {
    if (input_) input_->prepare();
}

Result<void> AudioManager::startCapture() {
    if (capture_) stopCapture();
    if (!input_) return AudioManagerError::make(AudioManagerError::formatError);

    auto format = input_->defaultFormat();
    if (!format) return AudioManagerError::make(AudioManagerError::formatError);
    const double inputRate = format.value().sampleRate;
    // One buffer per 100 ms of input; a rate that gives no whole frame is no format.
    const double tapFrames = std::isfinite(inputRate) ? std::trunc(inputRate * 0.1) : 0;
    if (!(tapFrames >= 1)) return AudioManagerError::make(AudioManagerError::formatError);
    const auto framesPerBuffer = static_cast<std::size_t>(tapFrames);

    if (!makeResampler_) return AudioManagerError::make(AudioManagerError::converterError);
    auto resampler = makeResampler_(inputRate, targetSampleRate);
    if (!resampler || !resampler.value()) return AudioManagerError::make(AudioManagerError::converterError);

    auto capture = std::make_unique<Capture>();
    capture->resampler = std::move(resampler).value();
    // Sized for the output rate, with room for what the resampler releases in
    // bursts; it only grows should a burst ever be larger.
    const auto outputFrames = static_cast<std::size_t>(std::ceil(tapFrames * targetSampleRate / inputRate));
    capture->converted.reserve(2 * outputFrames + 512);
    capture->levels.reserve(capture->converted.capacity());
    capture->bytes.reserve(2 * capture->converted.capacity());
    capture->onAudioBuffer = onAudioBuffer;
    capture->onAudioQuality = onAudioQuality;

    quietTracker_.reset();
    capture_ = std::move(capture);
    Capture* running = capture_.get();
    auto started = input_->start(inputRate, framesPerBuffer, [this, running](const float* frames, std::size_t count) {
        convert(*running, frames, count);
    });
    if (!started) {
        capture_.reset();
        return started.error();
    }
    capturing_ = true;
    return {};
}

void AudioManager::stopCapture() {
    if (!capture_) return;
    capturing_ = false;
    // After stop() the capture thread no longer touches the capture.
    input_->stop();
    Capture& capture = *capture_;
    capture.converted.clear();
    if (capture.resampler->flush(capture.converted)) deliver(capture);
    quietTracker_.reset();
    capture_.reset();
}

bool AudioManager::isCapturing() const { return capturing_ && input_->isRunning(); }

void AudioManager::convert(Capture& capture, const float* frames, std::size_t count) {
    capture.converted.clear();
    // A buffer that fails to convert is skipped, and the capture goes on with the next.
    if (!capture.resampler->process(std::span<const float>(frames, count), capture.converted)) return;
    deliver(capture);
}

void AudioManager::deliver(Capture& capture) {
    const auto& samples = capture.converted;
    if (samples.empty()) return;
    AudioAnalyzer::int16ToFloat(samples.data(), samples.size(), capture.levels);
    const auto verdict = AudioAnalyzer::judgeLevel(AudioAnalyzer::analyze(capture.levels), quietTracker_);
    // A chunk below the gate produces neither alerts nor bytes, so the receiver sees a gap rather
    // than silence.
    if (!verdict.deliver) return;
    if (capture.onAudioQuality) {
        if (verdict.clipping) capture.onAudioQuality(AudioQualityAlert::clipping);
        if (verdict.tooQuiet) capture.onAudioQuality(AudioQualityAlert::tooQuiet);
    }
    if (!capture.onAudioBuffer) return;
    auto& bytes = capture.bytes;
    bytes.resize(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is written as FE, FF,
        // whatever the byte order of the machine.
        const auto value = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(value & 0xff);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    capture.onAudioBuffer(bytes);
}

}  // namespace wistrel
