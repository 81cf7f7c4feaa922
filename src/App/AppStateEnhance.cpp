#include "App/AppState.h"

#include "Utils/CorrectionText.h"

namespace wistrel {

void AppState::showSkillSelection() { startEnhance(kAutoSkill); }

void AppState::startEnhance(const std::string& skillId) {
    if (state.get() != RecordingState::composition) return;
    // One request streams at a time, so the deltas of two never mix.
    if (compositionPhase.get() == CompositionPhase::enhancing) cancelEnhance();
    usage_->record(UsageEvent{.event = "skill_switch", .skill = skillId, .sessionId = currentSessionId_});
    preEnhanceText_ = compositionText_;
    enhancedText_.clear();
    compositionPhase = CompositionPhase::enhancing;
    panel_->setActiveSkillId(skillId);

    enhanceService_ = relay_->makeEnhanceClient();
    // Each callback acts only while its client is the current one, so what a
    // cancelled or replaced request still delivers changes nothing.
    const EnhanceClient* client = enhanceService_.get();
    std::weak_ptr<AppState> weak = weak_from_this();
    const auto current = [weak, client]() -> std::shared_ptr<AppState> {
        auto self = weak.lock();
        return self && self->enhanceService_.get() == client ? self : nullptr;
    };
    enhanceService_->onSkillDetected = [current](const std::string& id, const std::string& name) {
        if (auto self = current()) self->panel_->updateSkillLabel(id, name);
    };
    enhanceService_->onDelta = [current](const std::string& piece) {
        if (auto self = current()) {
            self->enhancedText_ += piece;
            self->panel_->updateCompositionText(self->enhancedText_);
        }
    };
    enhanceService_->onDone = [current, skillId](std::int64_t) {
        if (auto self = current()) self->finishEnhance(skillId);
    };
    enhanceService_->onError = [current](const std::string& message) {
        if (auto self = current()) self->failEnhance(message);
    };

    const std::string token = relay_->relayToken();
    const std::string installId = relay_->installId();
    if (token.empty()) {
        compositionPhase = CompositionPhase::idle;
        panel_->setActiveSkillId(std::nullopt);
        panel_->showError(kNotSignedInHint);
        return;
    }
    enhanceService_->start(EnhanceRequest{
        .text = compositionText_,
        .skillId = skillId,
        .token = token,
        .installId = installId,
        .appId = insertionTarget_ ? insertionTarget_->bundleIdentifier : std::nullopt,
        .context = insertionTarget_ ? insertionTarget_->context : std::nullopt,
        .sessionId = currentSessionId_,
    });
    panel_->showEnhancing();
}

// Adopts the streamed text as both the current and the original text, just as holdInComposePanel
// sets both for fresh speech. The history gets the text from before the skill ran: if "helo"
// became "Hello", "helo" is pushed.
void AppState::finishEnhance(const std::string& skillId) {
    compositionText_ = enhancedText_;
    originalCompositionText_ = enhancedText_;
    compositionHistory_.push_back(preEnhanceText_);
    panel_->setCanUndo(true);
    compositionPhase = CompositionPhase::enhanced;
    panel_->setActiveSkillId(std::nullopt);
    panel_->showEnhanceComplete();
    resetInactivityTimer();
    usage_->record(UsageEvent{.event = "enhance_done", .skill = skillId, .sessionId = currentSessionId_});
}

void AppState::failEnhance(const std::string& message) {
    logSession(LogLevel::error, LogComponent::enhance, "enhance_error", {.msg = message});
    compositionText_ = preEnhanceText_;
    compositionPhase = CompositionPhase::idle;
    panel_->setActiveSkillId(std::nullopt);
    // The panel shows again the text that structure, undo and commit work on
    // (unless the user is editing it).
    panel_->updateText(compositionText_);
    panel_->showError(kEnhanceFailedHint);
    panel_->hideLoading();
}

// Dropping the client makes the identity test in startEnhance's callbacks fail, so late deliveries
// are ignored. A second skill chosen in mid-stream therefore begins from the same unmodified text
// as the first.
void AppState::cancelEnhance() {
    if (enhanceService_) {
        enhanceService_->cancel();
        enhanceService_.reset();
    }
    compositionPhase = CompositionPhase::idle;
    panel_->setActiveSkillId(std::nullopt);
}

void AppState::captureCorrections(const std::string& original, const std::string& edited) {
    // Equal texts hold no correction, so nothing is extracted or sent.
    if (original == edited) return;
    const std::optional<std::string> appId = insertionTarget_ ? insertionTarget_->bundleIdentifier : std::nullopt;
    for (const CorrectionText::WordPair& pair : CorrectionText::extractCorrections(original, edited))
        relay_->reportCorrection(pair.original, pair.corrected, appId);
}

std::vector<std::string> AppState::tokenizeForCorrection(std::string_view text) {
    return CorrectionText::tokenize(text);
}

std::int64_t AppState::levenshteinDistance(std::string_view a, std::string_view b) {
    return CorrectionText::levenshteinDistance(a, b);
}

}  // namespace wistrel
