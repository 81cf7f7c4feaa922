/*
 * Runs the compose panel's session: the inactivity timeout, the structure request, undo, and the
 * two endings, commit and cancel. Commit, structure and undo return early outside the composition
 * state, while cancel is also accepted during a spoken edit. A structure answer is applied only
 * while the version taken at its start is current, and the text it replaces goes on the history
 * for undo. Both endings write their log and usage records before resetToIdle, which clears the
 * session identifier those records carry.
 */
#include "App/AppState.h"

#include "Utils/UnicodeText.h"

namespace wistrel {

namespace {

// Both readings are unsigned nanoseconds; they are subtracted first and only the difference is
// made signed. A start of 5,000,000,000 and a reading of 12,000,000,000 give 7 s.
Duration since(const MonotonicClock& clock, std::uint64_t start) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(clock() - start));
}

}  // namespace

Task<void> AppState::runInactivityTimer(std::weak_ptr<AppState> weak) {
    const TaskContext context = co_await currentContext();
    MonotonicClock clock;
    {
        // The strong reference ends with this block, so the waits below do not keep AppState
        // alive.
        auto self = weak.lock();
        if (!self) co_return;
        clock = self->sleepCountingClock_;
    }
    // The executor's timers stand still while the computer sleeps; the
    // deadline is kept on a clock that does not.
    const std::uint64_t start = clock();
    // Waits in steps of at most 1 s against the 30 s limit. With 29.6 s gone the next step is 0.4
    // s; after ten minutes of computer sleep the next look finds a negative remainder and leaves
    // the loop.
    for (;;) {
        const Duration left = kInactivityTimeout - since(clock, start);
        if (left <= Duration::zero()) break;
        (void)co_await sleepFor(std::min(left, kInactivityCheck));
        // Cancelling does not end the loop by itself; this test after each wait does, for instance
        // when a restarted timer has replaced this one.
        if (context.stopToken.stop_requested() || weak.expired()) co_return;
    }
    auto self = weak.lock();
    // cancelComposition would also accept a spoken edit in another state, so this test keeps the
    // timeout from ending one.
    if (!self || self->state.get() != RecordingState::composition) co_return;
    AppLogger::info(LogComponent::ui, "inactivity_timeout", {.sessionId = self->currentSessionId()});
    self->cancelComposition();
}

void AppState::startInactivityTimer() {
    // The old timer is cancelled before its handle is replaced, so each call gives the session a
    // full 30 s again.
    cancelInactivityTimer();
    inactivityTimer_ = spawn(*executor_, runInactivityTimer(weak_from_this()));
}

void AppState::cancelInactivityTimer() {
    if (inactivityTimer_) inactivityTimer_.cancel();
    inactivityTimer_ = {};
}

void AppState::commitComposition(bool andSend) {
    if (state.get() != RecordingState::composition) return;
    cancelInactivityTimer();
    // Read from the panel rather than from compositionText_, because the user may have edited the
    // text by hand.
    const std::string text = panel_->fullText();
    // A copy, because resetToIdle clears the field while the delayed Return still needs the
    // target.
    const std::optional<SessionTarget> target = insertionTarget_;
    captureCorrections(originalCompositionText_, text);
    panel_->hideAndReturnFocus(target);
    // A blank text also skips the Return key, but the records below are still written and the
    // session still ends.
    if (!UnicodeText::isBlank(text)) {
        inserter_->insert(text, target);
        if (target && target->focusedElement &&
            !inserter_->isPastePreferred(target->bundleIdentifier.value_or(""))) {
            corrections_->startMonitoring(target->focusedElement, target->pid, text, target->bundleIdentifier,
                                          currentSessionId_);
        }
        if (andSend) {
            // Holds only the inserter and its copy of the target: the Return
            // goes even after the session has ended.
            executor_->postAfter(kSendReturnDelay,
                                 [inserter = inserter_, target] { inserter->simulateReturn(target); });
        }
    }
    logSession(LogLevel::info, LogComponent::ui, "composition_commit",
               {.data = nlohmann::json{{"and_send", andSend ? "true" : "false"}}});
    usage_->record(UsageEvent{.event = "result_action",
                              .sessionId = currentSessionId_,
                              .data = std::map<std::string, std::string>{
                                  {"action", andSend ? "commit_send" : "commit"}}});
    resetToIdle();
}

Task<void> AppState::runStructureTask(std::shared_ptr<AppState> self, std::int64_t version) {
    const TaskContext context = co_await currentContext();
    PolishRequest request = self->polishRequest(self->compositionText_, "structure", std::nullopt);
    const std::string result = co_await self->relay_->polish(std::move(request));
    if (context.stopToken.stop_requested()) co_return;
    // A newer request or a reset may have raised the version while the answer was awaited. This
    // run then leaves the text and the panel alone.
    if (self->state.get() != RecordingState::composition || self->compositionVersion_ != version) co_return;
    // The polish service answers the trimmed text when nothing changed or the
    // request failed.
    if (result == UnicodeText::trimmed(self->compositionText_)) {
        self->panel_->showError(kStructureNoEffectHint);
    } else {
        // With history [A] and text B, an answer C leaves history [A, B] and text C; undo then
        // brings back B and leaves [A].
        self->compositionHistory_.push_back(self->compositionText_);
        self->panel_->setCanUndo(true);
        self->compositionText_ = result;
        // Moves the baseline for corrections too, so that commit does not report the service's
        // rewording as the user's own edits.
        self->originalCompositionText_ = result;
        self->panel_->updateText(result);
    }
    self->panel_->hideLoading();
}

void AppState::structureComposition() {
    if (state.get() != RecordingState::composition) return;
    resetInactivityTimer();
    if (structureTask_) structureTask_.cancel();
    // Raised before the new task starts, so an earlier run fails its version check even if its
    // answer has already arrived.
    compositionVersion_ += 1;
    const std::int64_t version = compositionVersion_;
    panel_->showLoading();
    structureTask_ = spawn(*executor_, runStructureTask(shared_from_this(), version));
}

void AppState::cancelComposition() {
    if (state.get() != RecordingState::composition && !isVoiceEditRecording_) return;
    cancelInactivityTimer();
    // Matters for a spoken edit, where the microphone may still be running.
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

void AppState::undoComposition() {
    if (state.get() != RecordingState::composition) return;
    if (compositionHistory_.empty()) return;
    // Moved out first, because pop_back destroys the element.
    std::string previous = std::move(compositionHistory_.back());
    compositionHistory_.pop_back();
    resetInactivityTimer();
    compositionText_ = std::move(previous);
    panel_->updateText(compositionText_);
    panel_->setCanUndo(!compositionHistory_.empty());
    logSession(LogLevel::info, LogComponent::ui, "composition_undo",
               {.data = nlohmann::json{{"history_depth", std::to_string(compositionHistory_.size())}}});
}

}  // namespace wistrel
