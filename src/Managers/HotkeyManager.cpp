/*
 * Turns presses and releases of one global shortcut into the owner's callbacks. Construction
 * declares the shortcut, logs whether it is in force and then installs two handlers, which find
 * the manager through self_. isHolding_ links the two: a press sets it and is ignored while it is
 * set, and a release clears it.
 */
#include "Managers/HotkeyManager.h"

#include <string>

#include "Platform/Platform.h"
#include "Services/AppLogger.h"

namespace wistrel {

HotkeyManager::HotkeyManager() : HotkeyManager(Platform::current().shortcuts) {}

// self_ holds this object's address, which stays right because the class can't be copied or moved.
HotkeyManager::HotkeyManager(std::shared_ptr<GlobalShortcuts> shortcuts)
    : shortcuts_(std::move(shortcuts)), self_(std::make_shared<HotkeyManager*>(this)) {
    registerKeyboardShortcutHandlers();
}

HotkeyManager::~HotkeyManager() = default;

void HotkeyManager::registerKeyboardShortcutHandlers() {
    // The manager is still usable without a shortcut service, but no handler will ever call it.
    if (!shortcuts_) {
        AppLogger::warn(LogComponent::audio, "no_shortcut_registered");
        return;
    }
    shortcuts_->declare(kShortcutName, defaultCombination());

    const auto shortcut = shortcuts_->shortcut(kShortcutName);
    const auto availability = shortcuts_->availability(kShortcutName);
    if (!shortcut || availability == GlobalShortcuts::Availability::none) {
        AppLogger::warn(LogComponent::audio, "no_shortcut_registered");
    } else {
        nlohmann::json data{{"key_code", std::to_string(shortcut->keyCode)},
                            {"modifiers", std::to_string(shortcut->modifierFlags)}};
        if (availability == GlobalShortcuts::Availability::active) {
            AppLogger::info(LogComponent::audio, "shortcut_registered", {.data = std::move(data)});
        } else {
            AppLogger::warn(LogComponent::audio, "shortcut_grab_failed",
                            {.msg = shortcuts_->statusMessage(kShortcutName), .data = std::move(data)});
        }
    }

    // Handlers are installed even when the checks above only logged a warning. Locking keeps the
    // stored pointer alive, not the manager, so destruction must not run alongside a handler on
    // another thread.
    std::weak_ptr<HotkeyManager*> weak = self_;
    shortcuts_->setKeyDownHandler(kShortcutName, [weak] {
        if (auto self = weak.lock()) (*self)->handleKeyDown();
    });
    shortcuts_->setKeyUpHandler(kShortcutName, [weak] {
        if (auto self = weak.lock()) (*self)->handleKeyUp();
    });
}

void HotkeyManager::handleKeyDown() {
    if (isHolding_.get()) return;
    // Set before the callback, so onKeyDown already sees isHolding() as true.
    isHolding_.set(true);
    AppLogger::info(LogComponent::audio, "hotkey_down");
    if (onKeyDown) onKeyDown();
}

void HotkeyManager::handleKeyUp() {
    // Read before clearing, for the log only: a release with no accepted press still runs both
    // callbacks.
    const bool wasHolding = isHolding_.get();
    isHolding_.set(false);
    AppLogger::info(LogComponent::audio, "hotkey_up", {.data = nlohmann::json{{"was_holding", wasHolding ? "true" : "false"}}});
    if (onKeyUpImmediate) onKeyUpImmediate();
    if (onKeyUp) onKeyUp();
}

}  // namespace wistrel
