/*
 * Captures mono float samples from the default microphone and passes them to a handler on
 * PortAudio's own thread. start() finds the device, opens the stream and starts it; stop(), the
 * destructor and a failed Pa_StartStream() undo this through closeStream(). The private helpers
 * expect the caller to hold lock_, while the two stream callbacks must not take it, because
 * closeStream() waits for a running callback with it held.
 */
#include "Platform/Linux/PortAudioInput.h"

#include <portaudio.h>

#include <string>

namespace wistrel {

namespace {

constexpr const char* kDomain = "AudioInput";

// Codes used here: 1 no device, 2 already capturing, 3 open failed, 4 start failed. A message
// reads "The microphone could not be opened (Invalid sample rate)."
Error inputError(int code, const std::string& what, PaError error) {
    return Error(kDomain, code, what + " (" + Pa_GetErrorText(error) + ").");
}

}  // namespace

PortAudioInput::PortAudioInput() = default;

PortAudioInput::~PortAudioInput() {
    std::lock_guard guard(lock_);
    closeStream();
    if (initialised_) Pa_Terminate();
}

bool PortAudioInput::ensureInitialised() {
    // A failed initialisation leaves the flag false, so the next call tries again.
    if (!initialised_) initialised_ = Pa_Initialize() == paNoError;
    return initialised_;
}

int PortAudioInput::defaultDevice() {
    if (!ensureInitialised()) return paNoDevice;
    PaDeviceIndex device = Pa_GetDefaultInputDevice();
    // Pa_Terminate() would close an open stream, hence no second look while stream_ is set.
    if (device == paNoDevice && !stream_) {
        // PortAudio lists devices once, at initialisation: look again, so that
        // a sound server started after us is found.
        Pa_Terminate();
        // Cleared first, so that after a failed restart the destructor does not terminate the
        // library again.
        initialised_ = false;
        if (!ensureInitialised()) return paNoDevice;
        device = Pa_GetDefaultInputDevice();
    }
    if (device == paNoDevice) return paNoDevice;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || info->maxInputChannels < 1) return paNoDevice;
    return device;
}

void PortAudioInput::prepare() {
    std::lock_guard guard(lock_);
    if (ensureInitialised()) Pa_GetDefaultInputDevice();
}

Result<AudioInputFormat> PortAudioInput::defaultFormat() {
    std::lock_guard guard(lock_);
    const PaDeviceIndex device = defaultDevice();
    if (device == paNoDevice) return Error(kDomain, 1, "No microphone was found.");
    return AudioInputFormat{.sampleRate = Pa_GetDeviceInfo(device)->defaultSampleRate};
}

Result<void> PortAudioInput::start(double sampleRate, std::size_t framesPerBuffer, FrameHandler handler) {
    std::lock_guard guard(lock_);
    if (stream_) return Error(kDomain, 2, "The microphone is already in use by this capture.");
    const PaDeviceIndex device = defaultDevice();
    if (device == paNoDevice) return Error(kDomain, 1, "No microphone was found.");

    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = 1;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowInputLatency;

    // In place before the stream exists, since onInput() calls it without a null check.
    handler_ = std::move(handler);
    PaStream* stream = nullptr;
    PaError error = Pa_OpenStream(&stream, &parameters, nullptr, sampleRate, static_cast<unsigned long>(framesPerBuffer),
                                  paNoFlag, &PortAudioInput::onInput, this);
    if (error != paNoError) {
        handler_ = nullptr;
        return inputError(3, "The microphone could not be opened", error);
    }
    stream_ = stream;
    Pa_SetStreamFinishedCallback(stream, &PortAudioInput::onFinished);
    // Set before starting: onFinished() may clear it from another thread, and setting it
    // afterwards could overwrite that.
    running_ = true;
    error = Pa_StartStream(stream);
    if (error != paNoError) {
        closeStream();
        return inputError(4, "The microphone could not be started", error);
    }
    return {};
}

void PortAudioInput::stop() {
    std::lock_guard guard(lock_);
    closeStream();
}

// A stream that ended by itself reads false here but keeps stream_ set, so start() refuses until
// stop() has closed it.
bool PortAudioInput::isRunning() const { return running_; }

void PortAudioInput::closeStream() {
    if (!stream_) return;
    auto* stream = static_cast<PaStream*>(stream_);
    // Aborting returns at once, not a period later as stopping does; it still
    // waits for a callback in progress, and none comes afterwards.
    if (Pa_IsStreamStopped(stream) == 0) Pa_AbortStream(stream);
    Pa_CloseStream(stream);
    stream_ = nullptr;
    running_ = false;
    handler_ = nullptr;
}

int PortAudioInput::onInput(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                            unsigned long, void* self) {
    auto* owner = static_cast<PortAudioInput*>(self);
    if (input && frames > 0) owner->handler_(static_cast<const float*>(input), frames);
    return paContinue;
}

void PortAudioInput::onFinished(void* self) { static_cast<PortAudioInput*>(self)->running_ = false; }

}  // namespace wistrel
