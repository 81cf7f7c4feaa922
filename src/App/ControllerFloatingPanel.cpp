/*
 * Routes panel events to the session: the constructor watches the controller's fullText, and
 * installCallbacks hands every other callback to the controller.
 */
#include "App/ControllerFloatingPanel.h"

namespace wistrel {

ControllerFloatingPanel::ControllerFloatingPanel(std::shared_ptr<FloatingWindowController> controller)
    : controller_(std::move(controller)) {
    textEdits_ = controller_->fullText.observe([this](const std::string&) {
        // Both conditions matter: text set by updateText while nobody edits is not reported, and
        // an edit made before installCallbacks finds onUserEdit_ empty and is dropped.
        if (controller_->isUserEditing.get() && onUserEdit_) onUserEdit_();
    });
}

// A callback left unset in the argument clears the one installed before.
void ControllerFloatingPanel::installCallbacks(FloatingPanelCallbacks callbacks) {
    controller_->onManualClose = std::move(callbacks.onManualClose);
    controller_->onCommit = std::move(callbacks.onCommit);
    controller_->onCommitAndSend = std::move(callbacks.onCommitAndSend);
    controller_->onStructure = std::move(callbacks.onStructure);
    controller_->onCancel = std::move(callbacks.onCancel);
    controller_->onUndo = std::move(callbacks.onUndo);
    controller_->onEnhance = std::move(callbacks.onEnhance);
    controller_->onTranslate = std::move(callbacks.onTranslate);
    controller_->onSkillSelected = std::move(callbacks.onSkillSelected);
    onUserEdit_ = std::move(callbacks.onUserEdit);
}

}  // namespace wistrel
