#include "App/AppState.h"

namespace wistrel {

namespace {

// Awaits a released engine's stop(); its text and any failure are discarded.
Task<void> stopReleasedEngine(std::shared_ptr<ASREngine> engine) {
    (void)co_await stopEngine(std::move(engine));
}

}  // namespace

// The immediate key-up works through its own copies of the suppressor and the audio handle and
// leaves the state untouched; the transition itself waits for onKeyUp. Splitting them lets capture
// stop without going through the state machine.
AppState::KeyCallbacks AppState::keyCallbacks() {
    std::weak_ptr<AppState> weak = weak_from_this();
    auto suppressor = partialSuppressor_;
    auto audio = audio_;
    KeyCallbacks callbacks;
    callbacks.onKeyDown = [weak] {
        AppLogger::info(LogComponent::audio, "key_down");
        if (auto self = weak.lock()) self->handleKeyDown();
    };
    callbacks.onKeyUpImmediate = [weak, suppressor, audio] {
        if (weak.expired()) return;
        AppLogger::info(LogComponent::audio, "key_up_immediate");
        suppressor->suppress();
        audio->stopCapture();
    };
    callbacks.onKeyUp = [weak] {
        AppLogger::info(LogComponent::audio, "key_up");
        if (auto self = weak.lock()) self->handleKeyUp();
    };
    // Closing the window acts like releasing the key. handleKeyUp may call stopCapture a second
    // time, which is harmless because stopping an idle input does nothing.
    callbacks.onManualClose = [weak, audio] {
        AppLogger::info(LogComponent::ui, "window_close_manual");
        audio->stopCapture();
        if (auto self = weak.lock()) self->handleKeyUp();
    };
    return callbacks;
}

void AppState::startEngineRelease() {
    // The exchange empties the slot in one step, so a second call finds null and spawns nothing.
    // The spawned task owns the reference it took and keeps the engine alive until its stop has
    // finished.
    auto held = engineSlot_->engine.exchange(nullptr);
    if (held) (void)spawn(*executor_, stopReleasedEngine(std::move(held)));
}

void AppState::handleKeyDown() {
    corrections_->stopMonitoring();
    switch (state.get()) {
        case RecordingState::composition: {
            logSession(LogLevel::info, LogComponent::ui, "voice_edit_start");
            cancelInactivityTimer();
            if (structureTask_) structureTask_.cancel();
            structureTask_ = {};
            compositionVersion_ += 1;
            isVoiceEditRecording_ = true;
            lastRecognizedText_.clear();
            if (recordingTask_) recordingTask_.cancel();
            startEngineRelease();
            state = RecordingState::starting;
            const Attempt attempt = beginAttempt();
            recordingTask_ = spawn(*executor_, runRecordingTask(weak_from_this(), attempt));
            return;
        }
        case RecordingState::starting:
        case RecordingState::recording:
        case RecordingState::stopping:
            AppLogger::debug(LogComponent::audio, "key_down_ignored",
                             {.data = nlohmann::json{{"state", toString(state.get())}}});
            return;
        case RecordingState::idle:
            break;
    }
    // Not known yet (the secret store has not answered): the recording task
    // awaits the answer.
    if (knownConfigured() == false && !engineFactory_) {
        AppLogger::warn(LogComponent::ui, "not_configured");
        return;
    }
    if (recordingTask_) recordingTask_.cancel();
    startEngineRelease();
    state = RecordingState::starting;
    insertionTarget_ = inserter_->captureCurrentTarget();
    lastRecognizedText_.clear();
    activeComposeMode_ = settings_->boolean("composeMode");
    const Attempt attempt = beginAttempt();
    recordingTask_ = spawn(*executor_, runRecordingTask(weak_from_this(), attempt));
}

Task<bool> AppState::awaitConfigured(Attempt attempt) {
    if (engineFactory_ || knownConfigured().value_or(false)) co_return true;
    auto token = co_await relay_->loadRelayToken();
    if (!token || state.get() != RecordingState::starting || !isCurrent(attempt)) co_return false;
    if (!token.value().empty() || useAppleSpeech()) co_return true;
    AppLogger::warn(LogComponent::ui, "not_configured");
    resetToIdle();
    co_return false;
}

void AppState::handleKeyUp() {
    logSession(LogLevel::info, LogComponent::audio, "key_up_handle",
               {.data = nlohmann::json{{"state", toString(state.get())}}});
    switch (state.get()) {
        case RecordingState::starting:
            logSession(LogLevel::info, LogComponent::audio, "key_up_cancel_start");
            if (recordingTask_) recordingTask_.cancel();
            recordingTask_ = {};
            // The slot is only cleared, not stopped through startEngineRelease:
            // performStartRecording holds its own reference and releases the engine when its
            // pending start returns.
            engineSlot_->engine.store(nullptr);
            // The start in flight belongs to an attempt that is over now.
            endAttempt();
            if (isVoiceEditRecording_) {
                isVoiceEditRecording_ = false;
                state = RecordingState::composition;
                startInactivityTimer();
            } else {
                state = RecordingState::idle;
            }
            return;
        case RecordingState::recording: {
            logSession(LogLevel::info, LogComponent::audio, "recording_stop");
            if (watchdogTask_) watchdogTask_.cancel();
            state = RecordingState::stopping;
            audio_->stopCapture();
            panel_->stopRecording();
            panel_->showLoading();
            // Passes the running attempt instead of beginning a new one, because the stop belongs
            // to the session that recorded.
            stopTask_ = spawn(*executor_, runStopTask(weak_from_this(), attempt_));
            return;
        }
        // A release with nothing to stop is normal, for example when the window was closed first
        // and the key comes up afterwards.
        case RecordingState::idle:
        case RecordingState::stopping:
        case RecordingState::composition:
            return;
    }
}

}  // namespace wistrel
