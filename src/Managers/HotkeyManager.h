#pragma once

#include <functional>
#include <memory>

#include "Platform/GlobalShortcuts.h"
#include "Runtime/Property.h"

namespace wistrel {

// Push-to-talk on the global shortcut "toggleRecording" (default Alt+Space):
// one onKeyDown per press however long the key is held, and at every release
// onKeyUpImmediate then onKeyUp. Main thread only.
class HotkeyManager {
public:
    static constexpr const char* kShortcutName = "toggleRecording";
    static KeyCombination defaultCombination() { return {"space", KeyCombination::alt}; }

    // Declares the shortcut on `shortcuts` (Platform::current().shortcuts when
    // not given), logs what is in force and registers the handlers.
    HotkeyManager();
    explicit HotkeyManager(std::shared_ptr<GlobalShortcuts> shortcuts);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // True from an accepted key-down until the next key-up.
    const Property<bool>& isHolding() const { return isHolding_; }

    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;
    std::function<void()> onKeyUpImmediate;

private:
    void registerKeyboardShortcutHandlers();
    void handleKeyDown();
    void handleKeyUp();

    Property<bool> isHolding_{false};
    std::shared_ptr<GlobalShortcuts> shortcuts_;
    // The handlers hold this weakly: once the manager is gone they do nothing.
    std::shared_ptr<HotkeyManager*> self_;
};

}  // namespace wistrel
