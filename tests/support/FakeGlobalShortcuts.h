#pragma once

#include <map>
#include <optional>
#include <string>

#include "Platform/GlobalShortcuts.h"
#include "Runtime/Executor.h"

namespace wistrel::test {

// Global shortcuts driven by the test. Native codes mimic X11 with a US
// layout: "space" is key code 65, the modifiers map to X11's state masks
// (Shift 1, Ctrl 4, Alt 8, Super 64); other keys get code 100. Presses and
// releases call the handlers at once, on the calling thread; hold() scripts
// a press with the key's auto-repeat on an executor (virtual time in tests).
class FakeGlobalShortcuts : public GlobalShortcuts {
public:
    void declare(const std::string& name, const KeyCombination& defaultCombination) override;
    std::optional<Shortcut> shortcut(const std::string& name) const override;
    Availability availability(const std::string& name) const override;
    std::string statusMessage(const std::string& name) const override;
    std::string displayText(const std::string& name) const override;
    void setCombination(const std::string& name, const std::optional<KeyCombination>& combination) override;
    void setKeyDownHandler(const std::string& name, Handler handler) override;
    void setKeyUpHandler(const std::string& name, Handler handler) override;

    // Makes the system refuse every shortcut from now on (another client holds it).
    void setRefused(bool refused, std::string message = "BadAccess");

    // Calls the name's key-down / key-up handler, if any; a press with no
    // shortcut in force does nothing.
    void press(const std::string& name);
    void release(const std::string& name);
    // A press, the key's auto-repeat as further key-downs every
    // `repeatEvery` while held, and the release after `duration`, all as jobs
    // of `executor`.
    void hold(Executor& executor, const std::string& name, Duration duration, Duration repeatEvery);

    int declareCount(const std::string& name) const;
    std::optional<KeyCombination> declaredDefault(const std::string& name) const;
    bool hasHandlers(const std::string& name) const;

private:
    struct Entry {
        KeyCombination defaultCombination;
        std::optional<std::optional<KeyCombination>> userChoice;  // set: the user chose (maybe none)
        int declared = 0;
        Handler keyDown;
        Handler keyUp;
    };
    std::optional<KeyCombination> current(const std::string& name) const;

    std::map<std::string, Entry> entries_;
    bool refused_ = false;
    std::string refusedMessage_;
};

}  // namespace wistrel::test
