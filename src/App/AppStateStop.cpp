/*
 * Ends a recording and sends its final text to the right place. The grace routine waits for queued
 * audio to drain, performStopRecording then stops the engine and takes its text, and
 * routeFinalText chooses between a spoken edit, the compose panel, polishing and direct delivery.
 * The state stays at stopping throughout, so key presses are ignored until the text has been
 * handled. After its waits the code compares the attempt before it touches the panel or the text.
 */
#include "App/AppState.h"

#include "App/SessionFormat.h"
#include "Utils/UnicodeText.h"

namespace wistrel {

Task<void> AppState::runStopTask(std::weak_ptr<AppState> weak, Attempt attempt) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await self->performStopRecordingWithAdaptiveGrace(attempt);
}

Task<void> AppState::performStopRecordingWithAdaptiveGrace(Attempt attempt) {
    logSession(LogLevel::info, LogComponent::audio, "stop_grace_start", {.data = SessionFormat::stateData(state.get())});
    if (state.get() != RecordingState::stopping || !isCurrent(attempt)) co_return;
    const TaskContext context = co_await currentContext();
    (void)co_await sleepFor(kFirstGraceWait);
    if (context.stopToken.stop_requested() || state.get() != RecordingState::stopping || !isCurrent(attempt))
        co_return;
    Duration waited = kFirstGraceWait;
    // Waits on while the engine still has unsent frames. The limit is tested before the latest
    // step is added: if the first wait were 150 ms and the step 50 ms, a busy engine would get 400
    // ms in all, since the loop ends once waited already reads 350. An engine with nothing pending
    // ends the loop at once.
    for (;;) {
        if (context.stopToken.stop_requested() || !isCurrent(attempt)) co_return;
        auto engine = engineSlot_->engine.load();
        // A missing engine also leads on to performStopRecording, which hides the panel and
        // resets.
        if (!engine || !engine->hasPendingAudioFrames()) break;
        (void)co_await sleepFor(kGraceStep);
        if (waited >= std::chrono::milliseconds(350)) break;
        waited += kGraceStep;
    }
    if (context.stopToken.stop_requested() || !isCurrent(attempt)) co_return;
    co_await performStopRecording(attempt);
}

Task<void> AppState::performStopRecording(Attempt attempt) {
    logSession(LogLevel::info, LogComponent::audio, "stop_recording", {.data = SessionFormat::stateData(state.get())});
    if (state.get() != RecordingState::stopping) co_return;
    // This routine's own reference to the session's engine, held to its end.
    std::shared_ptr<ASREngine> engine = engineSlot_->engine.load();
    const std::optional<std::string> sessionId = currentSessionId_;

    const Duration elapsed = executor_->now() - recordingStartedAt_;
    // A press this short is taken as accidental, so the engine is stopped and its text dropped. A
    // spoken edit is exempt, because resetting to idle would abandon the composition behind it.
    if (elapsed < kShortPress && !isVoiceEditRecording_) {
        logSession(LogLevel::info, LogComponent::audio, "short_press_ignored",
                   {.data = nlohmann::json{{"duration", SessionFormat::seconds(elapsed)}}});
        if (engine) (void)co_await stopEngine(engine);
        // A newer session may have begun during the stop; hiding the panel now would hide it for
        // that session.
        if (!isCurrent(attempt)) co_return;
        releaseEngine(engine);
        panel_->hide();
        resetToIdle();
        co_return;
    }
    if (!engine) {
        logSession(LogLevel::warn, LogComponent::asr, "no_engine_to_stop");
        panel_->hide();
        resetToIdle();
        co_return;
    }
    logSession(LogLevel::info, LogComponent::asr, "waiting_final");
    Result<std::string> stopped = co_await stopEngine(engine);
    if (!stopped) {
        // This path runs before the attempt check below, so it is given the attempt and the copied
        // session id to tell whether the session is still current.
        co_await handleStopFailure(attempt, stopped.error(), sessionId);
        co_return;
    }
    // The order of these two checks matters. An outdated attempt must leave everything as it is,
    // whereas a current one that has left stopping still has to be reset.
    if (!isCurrent(attempt)) {
        logSession(LogLevel::info, LogComponent::asr, "stop_state_changed", {.sessionId = sessionId});
        co_return;
    }
    if (state.get() != RecordingState::stopping) {
        logSession(LogLevel::info, LogComponent::asr, "stop_state_changed");
        resetToIdle();
        co_return;
    }
    std::string text = std::move(stopped).value();
    if (SessionFormat::isBlank(text)) {
        // Falls back to the last partial result. handleKeyDown clears it when a session starts, so
        // it cannot stem from an earlier one.
        text = lastRecognizedText_;
        logSession(LogLevel::info, LogComponent::asr, "fallback_text", {.msg = text});
    }
    co_await routeFinalText(attempt, std::move(text));
}

// The first matching case wins: a spoken edit, then compose mode, then polishing, then direct
// delivery. Blank text skips compose mode and polishing and goes to direct delivery even when both
// are switched on.
Task<void> AppState::routeFinalText(Attempt attempt, std::string text) {
    if (isVoiceEditRecording_) {
        co_await applySpokenEdit(attempt, text);
        co_return;
    }
    const bool blank = SessionFormat::isBlank(text);
    if (activeComposeMode_ && !blank) {
        holdInComposePanel(text);
        co_return;
    }
    if (settings_->boolean("smartPolish") && !blank) {
        PolishRequest request = polishRequest(text, "polish", std::nullopt);
        std::string polished = co_await relay_->polish(std::move(request));
        if (!isCurrent(attempt)) co_return;
        deliver(DeliveryPlace::afterSmartPolish, polished);
        co_return;
    }
    deliver(DeliveryPlace::direct, text);
}

Task<void> AppState::applySpokenEdit(Attempt attempt, const std::string& text) {
    const std::string command = UnicodeText::trimmed(text);
    // The recording part is over, so its flag, engine and task are cleared before the request.
    // After the wait only the text and the panel remain to be updated.
    isVoiceEditRecording_ = false;
    engineSlot_->engine.store(nullptr);
    recordingTask_ = {};
    // Nothing was said, so no request is made and the history stays unchanged; the panel gets its
    // old text back.
    if (command.empty()) {
        panel_->setLoading(false);
        panel_->updateText(compositionText_);
        returnToComposition();
        co_return;
    }
    // The held text is what gets edited, and the spoken words travel as the command.
    PolishRequest request = polishRequest(compositionText_, "edit", command);
        std::string result = co_await relay_->polish(std::move(request));
    if (!isCurrent(attempt)) co_return;
    // The polish service answers the trimmed text when nothing changed or the
    // request failed.
    if (result == UnicodeText::trimmed(compositionText_)) {
        panel_->showError(kEditNoEffectHint);
        panel_->updateText(compositionText_);
    } else {
        // The old text goes into the history before it is overwritten. A structure task still at
        // work was given the older text, so it is cancelled.
        compositionHistory_.push_back(compositionText_);
        panel_->setCanUndo(true);
        compositionVersion_ += 1;
        if (structureTask_) structureTask_.cancel();
        compositionText_ = std::move(result);
        panel_->updateText(compositionText_);
    }
    panel_->setLoading(false);
    returnToComposition();
}

// Keeps fresh speech for editing instead of inserting it. The engine and task are dropped because
// recording is over, while insertionTarget_ stays for the later requests on this text.
void AppState::holdInComposePanel(const std::string& text) {
    compositionText_ = text;
    originalCompositionText_ = text;
    panel_->showForComposition();
    panel_->updateText(text);
    engineSlot_->engine.store(nullptr);
    recordingTask_ = {};
    returnToComposition();
    logSession(LogLevel::info, LogComponent::ui, "composition_show");
}

// Reads the token, language and target at the time of the call. Callers pair the mode "polish"
// with no command and "edit" with the spoken one.
PolishRequest AppState::polishRequest(std::string text, std::string mode,
                                      std::optional<std::string> editCommand) const {
    return PolishRequest{.text = std::move(text),
                         .language = relayLanguage(),
                         .appId = insertionTarget_ ? insertionTarget_->bundleIdentifier : std::nullopt,
                         .token = relay_->relayToken(),
                         .mode = std::move(mode),
                         .editCommand = std::move(editCommand),
                         .context = insertionTarget_ ? insertionTarget_->context : std::nullopt,
                         .sessionId = currentSessionId_};
}

}  // namespace wistrel
