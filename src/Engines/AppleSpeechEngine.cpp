/*
 * Runs one recognition session on the system speech recogniser. start() asks for authorization,
 * picks a recogniser for the locale, clears the session's state and opens a task; feedAudio()
 * passes chunks to that task, and handleDelivery() keeps the latest text and forwards it to the
 * callbacks. stop() ends the audio and completes at once if recognition has already ended,
 * otherwise it parks a continuation that a final result, an error or a timer takes out. The text,
 * the chunk count, the end flag and the continuation are shared between these paths under lock_.
 */
#include "Engines/AppleSpeechEngine.h"

#include <cstring>

#include "Platform/Platform.h"
#include "Services/AppLogger.h"

namespace wistrel {

// The platform's own service may be null as well, so start() tests speech_ before using it.
AppleSpeechEngine::AppleSpeechEngine(std::string language, std::shared_ptr<SpeechRecognition> speech,
                                     std::shared_ptr<Executor> timerExecutor)
    : requestedLanguage_(std::move(language)),
      speech_(speech ? std::move(speech) : Platform::current().speech),
      timerExecutor_(timerExecutor ? std::move(timerExecutor) : Platform::current().mainExecutor) {}

// Cancels a task that cleanup() has not taken yet. The exchange leaves null behind, so a task is
// cancelled from one place only.
AppleSpeechEngine::~AppleSpeechEngine() {
    if (auto task = task_.exchange(nullptr)) task->cancel();
}

std::optional<AppleSpeechEngine::OnDeviceSupport> AppleSpeechEngine::checkOnDeviceSupport(
    const std::string& locale, SpeechRecognition& speech) {
    auto recognizer = speech.recognizer(locale);
    if (!recognizer) return std::nullopt;
    return OnDeviceSupport{recognizer, recognizer->supportsOnDeviceRecognition()};
}

std::string AppleSpeechEngine::resolveLocale() const {
    return requestedLanguage_ == "auto" ? speech_->currentLocaleIdentifier() : requestedLanguage_;
}

std::int64_t AppleSpeechEngine::audioFramesFed() const {
    std::lock_guard guard(lock_);
    return audioFramesFed_;
}

void AppleSpeechEngine::start(std::stop_token, Completion<void> done) {
    if (!speech_) {
        done(ASREngineError::make(ASREngineError::connectionFailed, "No speech recogniser on this system"));
        return;
    }
    // The callbacks hold the engine weakly, so a pending authorization or a running task does not
    // keep it alive. If it is gone when the authorization answer comes, start completes with
    // notStarted.
    std::weak_ptr<AppleSpeechEngine> weak = weak_from_this();
    speech_->requestAuthorization([weak, done](SpeechRecognition::Authorization status) {
        auto self = weak.lock();
        if (!self) {
            done(ASREngineError::make(ASREngineError::notStarted));
            return;
        }
        if (status != SpeechRecognition::Authorization::authorized) {
            done(ASREngineError::make(ASREngineError::authenticationFailed));
            return;
        }
        const std::string locale = self->resolveLocale();
        auto support = checkOnDeviceSupport(locale, *self->speech_);
        if (!support) {
            done(ASREngineError::make(ASREngineError::connectionFailed, "SFSpeechRecognizer unavailable for " + locale));
            return;
        }
        // A recogniser can exist for the locale and still be unavailable, so this is tested apart
        // from the missing recogniser above.
        if (!support->recognizer->isAvailable()) {
            done(ASREngineError::make(ASREngineError::connectionFailed,
                                      "SFSpeechRecognizer not available on this device"));
            return;
        }
        self->recognizer_ = support->recognizer;
        self->isOnDevice_ = support->isOnDevice;

        SpeechRecognizer::Options options;
        options.reportPartialResults = true;
        // On-device recognition is demanded only where it is supported; otherwise the option keeps
        // its default and the log tells the user how to get the on-device model.
        if (support->isOnDevice) {
            options.requiresOnDeviceRecognition = true;
            AppLogger::info(LogComponent::asr, "apple_speech_on_device", {.data = nlohmann::json{{"locale", locale}}});
        } else {
            AppLogger::warn(LogComponent::asr, "apple_speech_server_fallback",
                            {.data = nlohmann::json{
                                 {"locale", locale},
                                 {"hint", "Download language in System Settings → Keyboard → Dictation for on-device"}}});
        }
        {
            // The state is cleared before recognize() is called, so a delivery that arrives early
            // is not wiped by the reset.
            std::lock_guard guard(self->lock_);
            self->accumulatedText_.clear();
            self->audioFramesFed_ = 0;
            self->receivedFinal_ = false;
        }
        auto task = self->recognizer_->recognize(
            options, [weak, locale](const std::optional<RecognitionResult>& result,
                                    const std::optional<RecognitionError>& error) {
                if (auto engine = weak.lock()) engine->handleDelivery(result, error, locale);
            });
        // From here on feedAudio() finds a task; chunks fed earlier are dropped and not counted.
        self->task_.store(std::move(task));
        done();
    });
}

// One call may carry a result, an error or both; the result is handled first, so its text is
// stored before an error resumes stop().
void AppleSpeechEngine::handleDelivery(const std::optional<RecognitionResult>& result,
                                       const std::optional<RecognitionError>& error, const std::string& locale) {
    if (result) {
        const std::string text = result->text;
        std::function<void()> waiter;
        {
            std::lock_guard guard(lock_);
            // Each result replaces the text instead of extending it: after "good" and then "good
            // morning" the stored text is "good morning".
            accumulatedText_ = text;
            if (result->isFinal) {
                receivedFinal_ = true;
                // Taking the waiter out under the lock lets exactly one of this call,
                // resumeWaiter() and the stop timer run it. It runs after the lock is released,
                // because finishStop() locks lock_ again and the mutex is not recursive.
                waiter = std::exchange(finalContinuation_, nullptr);
            }
        }
        if (result->isFinal) {
            AppLogger::info(LogComponent::asr, "apple_speech_final", {.msg = text});
            // The final callback runs before the waiter, so the listener has the final text before
            // stop() completes.
            if (onFinalResult) onFinalResult(text);
            if (waiter) waiter();
        } else if (onPartialResult) {
            onPartialResult(text);
        }
    }
    if (!error) return;

    // Hearing no speech counts as an ordinary end: stop() gets whatever text is stored, and
    // neither the error log nor onError is used.
    if (error->noSpeech) {
        resumeWaiter();
        return;
    }
    if (error->description.find("asset") != std::string::npos) {
        AppLogger::error(LogComponent::asr, "apple_speech_no_asset",
                         {.data = nlohmann::json{{"locale", locale},
                                                 {"fix", "System Settings → Keyboard → Dictation → Languages"}}});
    }
    AppLogger::error(LogComponent::asr, "apple_speech_error", {.msg = error->description});
    resumeWaiter();
    if (onError) onError(Error("SpeechRecognizer", 1, error->description));
}

// Marks recognition as ended even though no final result came, so a stop() that is called later
// completes without waiting.
void AppleSpeechEngine::resumeWaiter() {
    std::function<void()> waiter;
    {
        std::lock_guard guard(lock_);
        receivedFinal_ = true;
        waiter = std::exchange(finalContinuation_, nullptr);
    }
    if (waiter) waiter();
}

void AppleSpeechEngine::feedAudio(const AudioChunk& chunk) {
    auto task = task_.load();
    if (!task) return;
    {
        // The counter grows by one for each chunk, whatever its size: a 3200-byte chunk adds 1,
        // not 1600.
        std::lock_guard guard(lock_);
        ++audioFramesFed_;
    }
    // Two bytes make one 16-bit sample and an odd last byte is left out, so 3201 bytes give 1600
    // samples. The copy goes through memcpy because the byte buffer need not be aligned for 16-bit
    // reads.
    const std::size_t frames = chunk.size() / 2;
    std::vector<std::int16_t> samples(frames);
    if (frames > 0) std::memcpy(samples.data(), chunk.data(), frames * 2);
    task->append(std::move(samples));
}

void AppleSpeechEngine::stop(std::stop_token, Completion<std::string> done) {
    // This comes before lock_ is taken, since a delivery made from inside the call would need the
    // same lock.
    if (auto task = task_.load()) task->endAudio();

    // The waiter is parked under the lock, so an end of recognition cannot slip
    // between the test and the parking; whoever takes it out resumes it.
    {
        std::unique_lock guard(lock_);
        if (!receivedFinal_) {
            std::weak_ptr<AppleSpeechEngine> weak = weak_from_this();
            finalContinuation_ = [weak, done] {
                if (auto self = weak.lock()) {
                    self->finishStop(done);
                } else {
                    done(std::string());
                }
            };
            // The lock is released before the executor is called, so a task it ran straight away
            // could still take the lock.
            guard.unlock();
            timerExecutor_->postAfter(kFinalWait, [weak] {
                auto self = weak.lock();
                if (!self) return;
                std::function<void()> waiter;
                {
                    std::lock_guard inner(self->lock_);
                    // If recognition ended within the 1500 ms, the waiter is already gone and the
                    // exchange yields null, so the timer does nothing. Otherwise stop() completes
                    // with the latest partial text.
                    waiter = std::exchange(self->finalContinuation_, nullptr);
                }
                if (waiter) waiter();
            });
            return;
        }
    }
    finishStop(done);
}

void AppleSpeechEngine::finishStop(const Completion<std::string>& done) {
    std::string text;
    {
        std::lock_guard guard(lock_);
        // The text is copied under the lock, and the cancelling, logging and completion happen
        // outside it.
        text = accumulatedText_;
    }
    cleanup();
    AppLogger::info(LogComponent::asr, "apple_speech_stop", {.msg = text});
    done(std::move(text));
}

void AppleSpeechEngine::cleanup() {
    // Once the pointer is null, feedAudio() drops further chunks. A feedAudio() that loaded the
    // task just before still shares its ownership, so the object stays alive through that append.
    if (auto task = task_.exchange(nullptr)) task->cancel();
    recognizer_.reset();
}

}  // namespace wistrel
