#include "App/AppState.h"

namespace wistrel {

namespace {

Task<void> runInactivityTimer(std::weak_ptr<AppState> weak) {
    const TaskContext context = co_await currentContext();
    (void)co_await sleepFor(AppState::kInactivityTimeout);
    if (context.stopToken.stop_requested()) co_return;
    auto self = weak.lock();
    if (!self || self->state.get() != RecordingState::composition) co_return;
    AppLogger::info(LogComponent::ui, "inactivity_timeout", {.sessionId = self->currentSessionId()});
    self->cancelComposition();
}

}  // namespace

void AppState::startInactivityTimer() {
    cancelInactivityTimer();
    inactivityTimer_ = spawn(*executor_, runInactivityTimer(weak_from_this()));
}

void AppState::cancelInactivityTimer() {
    if (inactivityTimer_) inactivityTimer_.cancel();
    inactivityTimer_ = {};
}

void AppState::cancelComposition() {
    if (state.get() != RecordingState::composition && !isVoiceEditRecording_) return;
    cancelInactivityTimer();
    audio_->stopCapture();
    panel_->hide();
    logSession(LogLevel::info, LogComponent::ui, "composition_cancel",
               {.data = nlohmann::json{{"state", toString(state.get())},
                                       {"voice_edit", isVoiceEditRecording_ ? "true" : "false"}}});
    usage_->record(UsageEvent{.event = "result_action",
                              .sessionId = currentSessionId_,
                              .data = std::map<std::string, std::string>{{"action", "cancel"}}});
    resetToIdle();
}

}  // namespace wistrel
