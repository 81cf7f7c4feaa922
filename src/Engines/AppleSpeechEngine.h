#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Engines/ASREngine.h"
#include "Platform/SpeechRecognizer.h"
#include "Runtime/Executor.h"

namespace wistrel {

// The engine of the system speech recogniser: recognises on the device when
// the language's model is installed. Make it with std::make_shared.
class AppleSpeechEngine : public ASREngine, public std::enable_shared_from_this<AppleSpeechEngine> {
public:
    // How long stop() waits for the end of recognition after the end of audio.
    static constexpr Duration kFinalWait = std::chrono::milliseconds(1500);

    // `language` is a locale identifier or "auto" (the user's current locale).
    // The recogniser service and the executor of the stop timer default to the
    // installed platform's.
    explicit AppleSpeechEngine(std::string language, std::shared_ptr<SpeechRecognition> speech = nullptr,
                               std::shared_ptr<Executor> timerExecutor = nullptr);
    ~AppleSpeechEngine() override;

    bool hasPendingAudioFrames() const override { return false; }
    void start(std::stop_token stop, Completion<void> done) override;
    void feedAudio(const AudioChunk& chunk) override;
    void stop(std::stop_token stop, Completion<std::string> done) override;

    bool isOnDevice() const { return isOnDevice_; }
    std::int64_t audioFramesFed() const;

    struct OnDeviceSupport {
        std::shared_ptr<SpeechRecognizer> recognizer;
        bool isOnDevice = false;
    };
    // A recogniser for the locale and whether it recognises on the device;
    // none when the language cannot be recognised at all.
    static std::optional<OnDeviceSupport> checkOnDeviceSupport(const std::string& locale,
                                                               SpeechRecognition& speech);

private:
    std::string resolveLocale() const;
    void handleDelivery(const std::optional<RecognitionResult>& result, const std::optional<RecognitionError>& error,
                        const std::string& locale);
    void finishStop(const Completion<std::string>& done);
    void resumeWaiter();
    void cleanup();

    const std::string requestedLanguage_;
    const std::shared_ptr<SpeechRecognition> speech_;
    const std::shared_ptr<Executor> timerExecutor_;
    bool isOnDevice_ = false;
    std::shared_ptr<SpeechRecognizer> recognizer_;
    // Read by feedAudio on the capture thread while stop() may clean up.
    std::atomic<std::shared_ptr<SpeechRecognitionTask>> task_;

    mutable std::mutex lock_;
    std::string accumulatedText_;
    std::int64_t audioFramesFed_ = 0;
    bool receivedFinal_ = false;
    std::function<void()> finalContinuation_;
};

}  // namespace wistrel
