#include "App/AppState.h"

#include "App/SessionFormat.h"

namespace wistrel {

void AppState::installEngineCallbacks(ASREngine& engine, Attempt attempt) {
    // The slot owns the engine and the engine owns these callbacks, so a strong reference to
    // AppState here would form a cycle.
    std::weak_ptr<AppState> weak = weak_from_this();
    std::shared_ptr<Executor> executor = executor_;
    std::shared_ptr<UsageRecorder> usage = usage_;
    // The session this engine belongs to, for its records: fixed when the
    // engine is made, so a late callback never borrows a newer session's.
    const std::optional<std::string> sessionId = currentSessionId_;

    // Suppression is tested twice: here to spare a post, and again on the main executor because it
    // may have been switched on while the job was queued. The throttler is asked last, so
    // suppressed and blank texts do not reach it.
    engine.onPartialResult = [weak, executor, attempt, suppressor = partialSuppressor_,
                              throttler = partialThrottler_](const std::string& text) {
        if (suppressor->isSuppressed()) return;
        if (SessionFormat::isBlank(text)) return;
        if (!throttler->shouldDispatch(text)) return;
        executor->post([weak, attempt, suppressor, text] {
            if (suppressor->isSuppressed()) return;
            if (auto self = weak.lock()) self->applyPartial(attempt, text);
        });
    };
    // A final result passes neither the suppressor nor the throttler, so it is posted even when
    // partials are being held back.
    engine.onFinalResult = [weak, executor, attempt, sessionId](const std::string& text) {
        AppLogger::info(LogComponent::asr, "result_final",
                        {.sessionId = weak.expired() ? std::nullopt : sessionId, .msg = text});
        executor->post([weak, attempt, text] {
            if (auto self = weak.lock()) self->applyFinal(attempt, text);
        });
    };
    // The posted job takes the description by value, as the error reference need not outlast this
    // call. It also holds the usage recorder strongly, so the event is recorded even when the
    // attempt is stale or AppState is gone.
    engine.onError = [weak, executor, usage, attempt, sessionId](const Error& error) {
        AppLogger::error(LogComponent::asr, "engine_error", {.sessionId = sessionId, .msg = error.description()});
        // The event queue belongs to the main thread: the usage event is
        // recorded there, before the recovery.
        executor->post([weak, usage, attempt, sessionId, message = error.description()] {
            usage->record(UsageEvent{.event = "error",
                                     .errorCode = "engine_error",
                                     .sessionId = sessionId,
                                     .data = std::map<std::string, std::string>{{"message", message}}});
            if (auto self = weak.lock()) self->recoverFromEngineError(attempt);
        });
    };
}

void AppState::applyPartial(Attempt attempt, const std::string& text) {
    if (!isCurrent(attempt)) return;
    // Stopping is included because the engine may still send text while the recording winds down.
    if (state.get() != RecordingState::recording && state.get() != RecordingState::stopping) return;
    lastRecognizedText_ = text;
    panel_->updateText(text);
}

// Keeps the text without touching the panel; handleStopFailure and closeSession read it from the
// field.
void AppState::applyFinal(Attempt attempt, const std::string& text) {
    if (!isCurrent(attempt)) return;
    lastRecognizedText_ = text;
}

void AppState::recoverFromEngineError(Attempt attempt) {
    if (!isCurrent(attempt)) return;
    const RecordingState current = state.get();
    if (current != RecordingState::starting && current != RecordingState::recording) return;
    logSession(LogLevel::error, LogComponent::asr, "engine_error_recovery",
               {.data = nlohmann::json{{"state", toString(current)}}});
    audio_->stopCapture();
    if (isVoiceEditRecording_) {
        failVoiceEdit(current == RecordingState::recording);
    } else {
        panel_->hide();
        if (!SessionFormat::isBlank(lastRecognizedText_)) {
            inserter_->insert(lastRecognizedText_, insertionTarget_);
            if (insertionTarget_ && insertionTarget_->focusedElement &&
                !inserter_->isPastePreferred(insertionTarget_->bundleIdentifier.value_or(""))) {
                corrections_->startMonitoring(insertionTarget_->focusedElement, insertionTarget_->pid,
                                              lastRecognizedText_, insertionTarget_->bundleIdentifier,
                                              currentSessionId_);
            }
        }
        resetToIdle();
    }
    sendErrorNotification(kConnectionFailedMessage);
    if (!engineFactory_) (void)spawn(*executor_, runTokenRenewal(weak_from_this()));
}

// A spoken edit that ends without a result: the compose panel shows the
// composition again (the start clears the panel once recording begins) with
// the hint, and its keys act again.
void AppState::failVoiceEdit(bool panelCleared) {
    isVoiceEditRecording_ = false;
    engineSlot_->engine.store(nullptr);
    recordingTask_ = {};
    panel_->hideLoading();
    panel_->stopRecording();
    if (panelCleared) panel_->updateText(compositionText_);
    panel_->showError(kVoiceEditFailedHint);
    returnToComposition();
}

Task<void> AppState::runTokenRenewal(std::weak_ptr<AppState> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    Result<bool> refreshed = co_await self->relay_->refreshToken();
    // Ready needs both a successful call and a true value; a failed call and a false answer both
    // give failed.
    self->tokenStatus = (refreshed && refreshed.value()) ? TokenStatus::ready : TokenStatus::failed;
}

AudioCapture::BufferCallback AppState::makeAudioForwarder() const {
    // Holds the engine slot, not AppState: the capture thread never owns it.
    std::weak_ptr<EngineSlot> slot = engineSlot_;
    return [slot](const AudioChunk& chunk) {
        auto held = slot.lock();
        if (!held) return;
        // The engine is loaded afresh for each chunk, so chunks are dropped while the slot is
        // empty. The loaded pointer keeps the engine alive through feedAudio even if the main
        // thread clears the slot meanwhile.
        if (auto engine = held->engine.load()) engine->feedAudio(chunk);
    };
}

void AppState::startWatchdog(Attempt attempt) {
    if (watchdogTask_) watchdogTask_.cancel();
    watchdogTask_ = spawn(*executor_, runWatchdog(weak_from_this(), attempt));
}

Task<void> AppState::runWatchdog(std::weak_ptr<AppState> weak, Attempt attempt) {
    const TaskContext context = co_await currentContext();
    (void)co_await sleepFor(kWatchdogDelay);
    if (context.stopToken.stop_requested()) co_return;
    auto self = weak.lock();
    if (!self || self->state.get() != RecordingState::recording || !self->isCurrent(attempt)) co_return;
    self->logSession(LogLevel::warn, LogComponent::audio, "watchdog_timeout");
    self->audio_->stopCapture();
    if (self->isVoiceEditRecording_) {
        // The edit's result comes back to the compose panel: it stays up,
        // waiting as after a key-up.
        self->panel_->stopRecording();
        self->panel_->showLoading();
    } else {
        self->panel_->hide();
    }
    self->state = RecordingState::stopping;
    co_await self->performStopRecordingWithAdaptiveGrace(attempt);
}

}  // namespace wistrel
