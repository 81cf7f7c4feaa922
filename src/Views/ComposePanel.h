#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace wistrel {

class FloatingWindowController;

// The compose panel's keys: turns key presses into actions for the
// controller's callbacks, and tracks through the controller's isUserEditing
// whether the user edits the text by hand. The window that owns it feeds it
// every key press of the panel. Main thread only.
class ComposePanel {
public:
    enum class KeyAction { commit, commitAndSend, structure, cancel, undo, enhance, translate };

    // The keys the panel tells apart; Z, E and T by their position on the
    // keyboard, whatever the layout.
    enum class Key { other, escape, returnKey, tab, space, z, e, t };

    struct KeyPress {
        Key key = Key::other;
        // Ctrl is held, whatever other modifiers are.
        bool command = false;
    };

    // Set by the controller right after the panel is made.
    std::function<void(KeyAction)> onKeyAction;
    // Never keeps the controller alive.
    std::weak_ptr<FloatingWindowController> controller;
    // Makes the panel's content the focus; set by the owning window.
    std::function<void()> focusContentView;

    // A key press before any view of the panel sees it; true when consumed.
    bool sendEvent(const KeyPress& press);
    // A key press that no view consumed; false leaves it to the default
    // handling.
    bool keyDown(const KeyPress& press);
    // Whether sendEvent or keyDown would consume the press; changes nothing.
    bool consumes(const KeyPress& press) const;
    // The text editor took the focus: the user is editing.
    void textViewBecameFirstResponder();

private:
    bool isUserEditing() const;
    // The action keyDown sends for the press while reviewing, if any.
    static std::optional<KeyAction> reviewAction(const KeyPress& press);
    // Calls onKeyAction when set; the key is consumed either way.
    bool send(KeyAction action);
};

}  // namespace wistrel
