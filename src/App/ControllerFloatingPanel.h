/*
 * Adapts the floating-window controller to the panel interface the session drives. Commands and
 * state setters go straight to the controller, and state getters read its properties, so no panel
 * state is duplicated here. User edits take the opposite path: a subscription to fullText calls
 * the stored onUserEdit_.
 */
#pragma once

#include <memory>

#include "App/FloatingPanel.h"
#include "Runtime/Property.h"
#include "Views/FloatingWindowController.h"

namespace wistrel {

// The session's panel: the floating-window controller. A change of the panel
// text while the user is editing it is the user's own (the controller's text
// updates do nothing then) and reaches onUserEdit.
class ControllerFloatingPanel : public FloatingPanel {
public:
    // The controller must not be null, since its fullText is observed at once. The observer
    // captures this, so the object must stay at its address.
    explicit ControllerFloatingPanel(std::shared_ptr<FloatingWindowController> controller);

    void installCallbacks(FloatingPanelCallbacks callbacks) override;

    void show(bool atCursor) override { controller_->show(atCursor); }
    void updateText(const std::string& text) override { controller_->updateText(text); }
    void updateCompositionText(const std::string& text) override { controller_->updateCompositionText(text); }
    void hide() override { controller_->hide(); }
    void hideAndReturnFocus(const std::optional<SessionTarget>& target) override {
        controller_->hideAndReturnFocus(target);
    }
    void showError(const std::string& message) override { controller_->showError(message); }
    void showForComposition() override { controller_->showForComposition(); }
    void stopRecording() override { controller_->stopRecording(); }
    void showLoading() override { controller_->showLoading(); }
    void hideLoading() override { controller_->hideLoading(); }
    void showEnhancing() override { controller_->showEnhancing(); }
    void showEnhanceComplete() override { controller_->showEnhanceComplete(); }
    void updateSkillLabel(const std::string& skillId, const std::string& name) override {
        controller_->updateSkillLabel(skillId, name);
    }
    // Assigns only the loading property; showEnhancing is the call that ends skill selection as
    // well.
    void setLoading(bool loading) override { controller_->isLoading = loading; }
    void setCanUndo(bool canUndo) override { controller_->canUndo = canUndo; }
    void setActiveSkillId(std::optional<std::string> skillId) override {
        controller_->activeSkillId = std::move(skillId);
    }

    // Returns the text by value, so later panel edits don't change what the caller holds.
    std::string fullText() const override { return controller_->fullText.get(); }
    bool isRecording() const override { return controller_->isRecording.get(); }
    bool isComposing() const override { return controller_->isComposing.get(); }
    bool isLoading() const override { return controller_->isLoading.get(); }
    bool canUndo() const override { return controller_->canUndo.get(); }
    std::optional<std::string> activeSkillId() const override { return controller_->activeSkillId.get(); }

    const std::shared_ptr<FloatingWindowController>& controller() const { return controller_; }

private:
    // The pointer is const, so the observed controller and the one receiving commands stay the
    // same object.
    const std::shared_ptr<FloatingWindowController> controller_;
    // Kept here and not in the controller, because the fullText observer is what calls it.
    std::function<void()> onUserEdit_;
    // Declared last so that it is destroyed first, before the controller pointer and callback its
    // observer uses.
    Subscription textEdits_;
};

}  // namespace wistrel
