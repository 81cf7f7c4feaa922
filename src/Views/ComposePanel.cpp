#include "Views/ComposePanel.h"

#include "Views/FloatingWindowController.h"

namespace wistrel {

bool ComposePanel::isUserEditing() const {
    const auto owner = controller.lock();
    return owner && owner->isUserEditing.get();
}

bool ComposePanel::send(KeyAction action) {
    if (onKeyAction) onKeyAction(action);
    return true;
}

bool ComposePanel::sendEvent(const KeyPress& press) {
    if (press.key == Key::escape && isUserEditing()) {
        if (focusContentView) focusContentView();
        if (const auto owner = controller.lock()) owner->isUserEditing = false;
        return true;
    }
    if (press.command && press.key == Key::t) return send(KeyAction::translate);
    return false;
}

bool ComposePanel::keyDown(const KeyPress& press) {
    if (isUserEditing()) return false;
    if (press.command) {
        switch (press.key) {
        case Key::z:
            return send(KeyAction::undo);
        case Key::e:
            return send(KeyAction::enhance);
        case Key::t:
            return send(KeyAction::translate);
        default:
            break;
        }
    }
    switch (press.key) {
    case Key::returnKey:
        return send(KeyAction::commitAndSend);
    case Key::tab:
        return send(KeyAction::structure);
    case Key::space:
        return send(KeyAction::commit);
    case Key::escape:
        return send(KeyAction::cancel);
    default:
        return false;
    }
}

void ComposePanel::textViewBecameFirstResponder() {
    if (const auto owner = controller.lock()) owner->isUserEditing = true;
}

}  // namespace wistrel
