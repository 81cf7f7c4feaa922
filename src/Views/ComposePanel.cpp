/*
 * Sorts key presses by the controller's editing flag; once the controller is gone, the user counts
 * as not editing. sendEvent() takes what must work ahead of the views, and keyDown() handles
 * review keys that no view wanted. consumes() repeats both decisions without acting, so a change
 * to either has to be made there too.
 */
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
    // Escape ends only the editing here; pressed again while reviewing, it reaches keyDown() as
    // cancel.
    if (press.key == Key::escape && isUserEditing()) {
        if (focusContentView) focusContentView();
        if (const auto owner = controller.lock()) owner->isUserEditing = false;
        return true;
    }
    if (press.command && press.key == Key::t) return send(KeyAction::translate);
    return false;
}

std::optional<ComposePanel::KeyAction> ComposePanel::reviewAction(const KeyPress& press) {
    if (press.command) {
        switch (press.key) {
        case Key::z:
            return KeyAction::undo;
        case Key::e:
            return KeyAction::enhance;
        case Key::t:
            return KeyAction::translate;
        default:
            break;
        }
    }
    // Ctrl with a key not listed above also lands here, so Ctrl+Return acts as Return.
    switch (press.key) {
    case Key::returnKey:
        return KeyAction::commitAndSend;
    case Key::tab:
        return KeyAction::structure;
    case Key::space:
        return KeyAction::commit;
    case Key::escape:
        return KeyAction::cancel;
    default:
        return std::nullopt;
    }
}

bool ComposePanel::keyDown(const KeyPress& press) {
    // While the user types, Space or Return must reach the editor instead of committing.
    if (isUserEditing()) return false;
    const auto action = reviewAction(press);
    return action && send(*action);
}

bool ComposePanel::consumes(const KeyPress& press) const {
    const bool editing = isUserEditing();
    if (press.key == Key::escape && editing) return true;
    if (press.command && press.key == Key::t) return true;
    return !editing && reviewAction(press).has_value();
}

void ComposePanel::textViewBecameFirstResponder() {
    // While this is set, the controller's updateText() leaves the text alone.
    if (const auto owner = controller.lock()) owner->isUserEditing = true;
}

}  // namespace wistrel
