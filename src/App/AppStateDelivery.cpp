#include "App/AppState.h"

#include "App/SessionFormat.h"
#include "Utils/UnicodeText.h"

namespace wistrel {

void AppState::deliver(DeliveryPlace place, const std::string& text) {
    const bool fallback = place == DeliveryPlace::fallback || place == DeliveryPlace::fallbackAfterSmartPolish;
    logSession(LogLevel::info, LogComponent::insertion, fallback ? "insert_fallback" : "insert_text", {.msg = text});
    // The fallback's polished text is inserted as it came back, even blank.
    if (place == DeliveryPlace::fallbackAfterSmartPolish || !SessionFormat::isBlank(text)) {
        inserter_->insert(text, insertionTarget_);
        if (insertionTarget_ && insertionTarget_->focusedElement) {
            corrections_->startMonitoring(insertionTarget_->focusedElement, insertionTarget_->pid, text,
                                          insertionTarget_->bundleIdentifier, currentSessionId_);
        }
    }
    closeSession();
}

// The reset has to come last, since the record reads the target, the session identifier and the
// recognised text that it clears. The character count is that of the recognised text, not of a
// polished one.
void AppState::closeSession() {
    panel_->hide();
    const Duration duration = executor_->now() - recordingStartedAt_;
    usage_->record(UsageEvent{
        .event = "session_end",
        .appId = insertionTarget_ ? insertionTarget_->bundleIdentifier : std::nullopt,
        .sessionId = currentSessionId_,
        .data = std::map<std::string, std::string>{
            {"duration_s", SessionFormat::seconds(duration)},
            {"asr_chars", std::to_string(UnicodeText::graphemeCount(lastRecognizedText_))},
            {"engine", engineUsageValue()}}});
    resetToIdle();
}

Task<void> AppState::handleStopFailure(Attempt attempt, const Error& error, std::optional<std::string> sessionId) {
    if (!isCurrent(attempt)) {
        // A stale stop: its record, nothing else; the caller drops the engine.
        AppLogger::error(LogComponent::asr, "stop_error", {.sessionId = sessionId, .msg = error.description()});
        co_return;
    }
    logSession(LogLevel::error, LogComponent::asr, "stop_error", {.msg = error.description()});
    if (isVoiceEditRecording_) {
        failVoiceEdit(true);
        co_return;
    }
    const std::string recognized = lastRecognizedText_;
    if (SessionFormat::isBlank(recognized)) {
        closeSession();
        co_return;
    }
    if (settings_->boolean("smartPolish")) {
        PolishRequest request = polishRequest(recognized, "polish", std::nullopt);
        std::string polished = co_await relay_->polish(std::move(request));
        if (!isCurrent(attempt)) co_return;
        deliver(DeliveryPlace::fallbackAfterSmartPolish, polished);
        co_return;
    }
    deliver(DeliveryPlace::fallback, recognized);
}

}  // namespace wistrel
