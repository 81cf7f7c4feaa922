#pragma once

#include <functional>
#include <optional>
#include <string>

namespace wistrel {

// A key combination in portable terms: a key by its X keysym name ("space",
// "F5", "a") and modifier flags.
struct KeyCombination {
    enum Modifier : unsigned { shift = 1u << 0, control = 1u << 1, alt = 1u << 2, super = 1u << 3 };

    std::string key;
    unsigned modifiers = 0;

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

// The current shortcut of a name as the platform knows it: its key code and
// its raw modifier flags in the platform's own encoding (X11: a key code and a
// state mask, Alt = Mod1Mask = 8).
struct Shortcut {
    KeyCombination combination;
    int keyCode = 0;
    unsigned modifierFlags = 0;

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Named global keyboard shortcuts. Each name has a default; the user's choice,
// once made, is kept per user and takes its place (none when cleared).
// Handlers are bound to the name, not to a combination: they keep firing after
// the combination changes. Every call and every handler is on the main thread.
class GlobalShortcuts {
public:
    using Handler = std::function<void()>;

    // Whether the current combination of a name is in force.
    enum class Availability {
        active,   // grabbed: presses reach the handlers
        none,     // no shortcut (cleared by the user, or a key this keyboard lacks)
        refused,  // the system refused it (another application holds it, or no display)
    };

    virtual ~GlobalShortcuts() = default;

    // Declares a name with its default combination; a second declaration of
    // the same name does nothing.
    virtual void declare(const std::string& name, const KeyCombination& defaultCombination) = 0;

    virtual std::optional<Shortcut> shortcut(const std::string& name) const = 0;
    virtual Availability availability(const std::string& name) const = 0;
    // Why the shortcut is refused, for the log; empty otherwise.
    virtual std::string statusMessage(const std::string& name) const = 0;
    // "Alt+Space"; empty when there is none.
    virtual std::string displayText(const std::string& name) const = 0;

    // Records the user's choice (none clears the shortcut). A key held down
    // under the old combination is delivered as released first.
    virtual void setCombination(const std::string& name, const std::optional<KeyCombination>& combination) = 0;

    // The handler for a press of the combination (once per press, however long
    // it is held) and for its release. A release the system lost (the grab was
    // broken, the key is no longer down) is delivered as a release.
    virtual void setKeyDownHandler(const std::string& name, Handler handler) = 0;
    virtual void setKeyUpHandler(const std::string& name, Handler handler) = 0;
};

// "Ctrl+Alt+Shift+Super+Key", the key's name with its first letter in upper
// case ("space" -> "Space", "F5" -> "F5").
std::string displayText(const KeyCombination& combination);

// Text form for storage: "alt+space", "ctrl+shift+F5"; parse gives none for a
// malformed text.
std::string toStorageText(const KeyCombination& combination);
std::optional<KeyCombination> parseStorageText(const std::string& text);

}  // namespace wistrel
