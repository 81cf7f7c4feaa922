#include "App/AppState.h"

#include "App/SessionFormat.h"
#include "Services/RelayConfiguration.h"

namespace wistrel {

Task<void> AppState::runRecordingTask(std::weak_ptr<AppState> weak, Attempt attempt) {
    auto self = weak.lock();
    if (!self) co_return;
    const bool configured = co_await self->awaitConfigured(attempt);
    if (!configured) co_return;
    co_await self->performStartRecording(attempt);
}

std::shared_ptr<ASREngine> AppState::createEngine() {
    // An injected factory takes precedence over both real engines. handleKeyDown and
    // performStartRecording test the same factory to skip the configuration and token checks.
    if (engineFactory_) return engineFactory_();
    if (useAppleSpeech()) {
        // Unset, the system recogniser follows the current locale, as the
        // settings form shows it.
        const std::string language = selectedLanguage().value_or("auto");
        logSession(LogLevel::info, LogComponent::asr, "engine_create_apple",
                   {.data = nlohmann::json{{"lang", language}}});
        return engines_->makeAppleSpeechEngine(language);
    }
    const std::string token = relay_->relayToken();
    const std::string language = relayLanguage();
    // Logs the token's length and never the token itself.
    logSession(LogLevel::info, LogComponent::relay, "engine_create",
               {.data = nlohmann::json{{"lang", language}, {"token_len", std::to_string(token.size())}}});
    // An unusable base URL leaves the address empty: the engine's start fails.
    return engines_->makeRelayEngine(relayASRURL(), token, language, currentSessionId_);
}

Task<void> AppState::performStartRecording(Attempt attempt) {
    currentSessionId_ = SessionFormat::newSessionId();
    logSession(LogLevel::info, LogComponent::audio, "recording_start", {.data = SessionFormat::stateData(state.get())});
    partialSuppressor_->reset();
    partialThrottler_->reset();

    const TaskContext context = co_await currentContext();
    if (co_await sleepFor(kSettleTime) == SleepResult::cancelled) co_return;
    if (context.stopToken.stop_requested() || state.get() != RecordingState::starting || !isCurrent(attempt))
        co_return;

    if (!engineFactory_ && !useAppleSpeech() && relay_->isExpired(relay_->relayToken())) {
        logSession(LogLevel::info, LogComponent::license, "token_refresh_start");
        const std::optional<std::string> sessionId = currentSessionId_;
        Result<bool> refreshed = co_await relay_->refreshToken();
        const bool current = isCurrent(attempt);
        // The token status is the application's, not the session's: an
        // outcome counts however late it comes (a cancelled wait has none).
        if (refreshed && refreshed.value()) {
            tokenStatus = TokenStatus::ready;
        } else {
            if (refreshed) {
                logSession(LogLevel::error, LogComponent::license, "token_refresh_failed", {.sessionId = sessionId});
            } else {
                logSession(LogLevel::error, LogComponent::license, "token_refresh_error",
                           {.sessionId = sessionId, .msg = refreshed.error().description()});
            }
            if (!current) {
                if (refreshed || !refreshed.error().isCancelled()) tokenStatus = TokenStatus::failed;
                co_return;
            }
            sendErrorNotification(kCredentialsExpiredMessage);
            tokenStatus = TokenStatus::failed;
            // A spoken edit keeps its composition; the panel was not touched yet.
            if (isVoiceEditRecording_) failVoiceEdit(false);
            else resetToIdle();
            co_return;
        }
    }
    if (context.stopToken.stop_requested() || state.get() != RecordingState::starting || !isCurrent(attempt))
        co_return;

    std::shared_ptr<ASREngine> engine = createEngine();
    installEngineCallbacks(*engine, attempt);
    engineSlot_->engine.store(engine);
    const std::optional<std::string> sessionId = currentSessionId_;
    logSession(LogLevel::info, LogComponent::asr, "engine_connecting");

    Result<void> started = co_await startEngine(engine);
    if (!started) {
        if (!isCurrent(attempt)) {
            logSession(LogLevel::error, LogComponent::asr, "recording_start_error",
                       {.sessionId = sessionId, .msg = started.error().description()});
            releaseEngine(engine);
            // The key was released during the start: the user still learns of
            // the failure unless a newer session or a composition is under way.
            if (state.get() == RecordingState::idle && compositionText_.empty()) {
                sendErrorNotification(kConnectionFailedMessage);
            }
            co_return;
        }
        handleStartFailure(started.error(), false);
        co_return;
    }
    if (context.stopToken.stop_requested() || state.get() != RecordingState::starting || !isCurrent(attempt)) {
        logSession(LogLevel::info, LogComponent::asr, "engine_start_cancelled",
                   {.sessionId = sessionId, .data = SessionFormat::stateData(state.get())});
        (void)co_await stopEngine(engine);
        releaseEngine(engine);
        co_return;
    }

    state = RecordingState::recording;
    recordingStartedAt_ = executor_->now();
    startWatchdog(attempt);
    logSession(LogLevel::info, LogComponent::relay, "connected");
    usage_->record(UsageEvent{.event = "session_start",
                              .appId = insertionTarget_ ? insertionTarget_->bundleIdentifier : std::nullopt,
                              .sessionId = currentSessionId_,
                              .data = std::map<std::string, std::string>{{"engine", engineUsageValue()}}});
    panel_->show(true);
    audio_->setOnAudioBuffer(makeAudioForwarder());
    logSession(LogLevel::info, LogComponent::audio, "capture_starting");
    Result<void> capturing = co_await awaitCaptureStart(audio_);
    if (!isCurrent(attempt) || state.get() != RecordingState::recording) {
        // The session ended while the device opened; the stop it asked for
        // closes what this start opened.
        if (!capturing) {
            logSession(LogLevel::error, LogComponent::asr, "recording_start_error",
                       {.sessionId = sessionId, .msg = capturing.error().description()});
        }
        co_return;
    }
    if (!capturing) {
        handleStartFailure(capturing.error(), true);
        co_return;
    }
    logSession(LogLevel::info, LogComponent::audio, "capture_started");
}

void AppState::handleStartFailure(const Error& error, bool fromCapture) {
    logSession(LogLevel::error, LogComponent::asr, "recording_start_error", {.msg = error.description()});
    if (audio_->isCapturing()) audio_->stopCapture();
    engineSlot_->engine.store(nullptr);
    if (isVoiceEditRecording_) {
        failVoiceEdit(fromCapture);
        return;
    }
    panel_->hide();
    sendErrorNotification(kConnectionFailedMessage);
    resetToIdle();
}

// Ends the attempt first, so a routine still waiting finds itself outdated and does not act on the
// composition. The timer then starts anew for the held text.
void AppState::returnToComposition() {
    endAttempt();
    state = RecordingState::composition;
    startInactivityTimer();
}

}  // namespace wistrel
