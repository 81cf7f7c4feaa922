/*
 * Keeps one entry per shortcut name, joining the declared default, the user's choice and the two
 * handlers. current() decides which combination is in force, and the queries, press() and
 * release() build on it, so a name that was not declared has no shortcut even if handlers or a
 * choice were set earlier. A refusal applies to all names at once.
 */
#include "support/FakeGlobalShortcuts.h"

#include <memory>

namespace wistrel::test {

namespace {

// Combines the masks by OR: Shift with Ctrl gives 1 | 4 = 5.
unsigned nativeModifiers(unsigned modifiers) {
    unsigned flags = 0;
    if (modifiers & KeyCombination::shift) flags |= 1;
    if (modifiers & KeyCombination::control) flags |= 4;
    if (modifiers & KeyCombination::alt) flags |= 8;
    if (modifiers & KeyCombination::super) flags |= 64;
    return flags;
}

}  // namespace

void FakeGlobalShortcuts::declare(const std::string& name, const KeyCombination& defaultCombination) {
    auto& entry = entries_[name];
    // The first declaration fixes the default; later ones only raise the count.
    if (entry.declared++ == 0) entry.defaultCombination = defaultCombination;
}

std::optional<KeyCombination> FakeGlobalShortcuts::current(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.declared == 0) return std::nullopt;
    // The outer optional tells whether the user chose, the inner one what. A choice of no shortcut
    // therefore returns empty here instead of falling back to the default.
    if (it->second.userChoice) return *it->second.userChoice;
    return it->second.defaultCombination;
}

std::optional<Shortcut> FakeGlobalShortcuts::shortcut(const std::string& name) const {
    auto combination = current(name);
    if (!combination) return std::nullopt;
    // Refusal is not looked at, so a refused shortcut still reports its codes.
    return Shortcut{*combination, combination->key == "space" ? 65 : 100, nativeModifiers(combination->modifiers)};
}

GlobalShortcuts::Availability FakeGlobalShortcuts::availability(const std::string& name) const {
    // Tested before the refusal, so a name without a combination reports none even while the
    // system refuses.
    if (!current(name)) return Availability::none;
    return refused_ ? Availability::refused : Availability::active;
}

std::string FakeGlobalShortcuts::statusMessage(const std::string& name) const {
    return availability(name) == Availability::refused ? refusedMessage_ : std::string();
}

std::string FakeGlobalShortcuts::displayText(const std::string& name) const {
    auto combination = current(name);
    return combination ? wistrel::displayText(*combination) : std::string();
}

void FakeGlobalShortcuts::setCombination(const std::string& name, const std::optional<KeyCombination>& combination) {
    entries_[name].userChoice = combination;
}

void FakeGlobalShortcuts::setKeyDownHandler(const std::string& name, Handler handler) {
    entries_[name].keyDown = std::move(handler);
}

void FakeGlobalShortcuts::setKeyUpHandler(const std::string& name, Handler handler) {
    entries_[name].keyUp = std::move(handler);
}

void FakeGlobalShortcuts::setRefused(bool refused, std::string message) {
    refused_ = refused;
    refusedMessage_ = std::move(message);
}

void FakeGlobalShortcuts::press(const std::string& name) {
    if (availability(name) != Availability::active) return;
    // Calls a copy, so the handler may replace or clear itself while it runs.
    if (auto handler = entries_[name].keyDown) handler();
}

void FakeGlobalShortcuts::release(const std::string& name) {
    if (availability(name) != Availability::active) return;
    if (auto handler = entries_[name].keyUp) handler();
}

void FakeGlobalShortcuts::hold(Executor& executor, const std::string& name, Duration duration, Duration repeatEvery) {
    executor.post([this, name] { press(name); });
    // Holding for 500 ms with a repeat of 200 ms presses at 0, 200 and 400 and releases at 500. A
    // repeat that falls exactly on the release is left out. `repeatEvery` must be above zero or
    // the loop would not end, and this object must outlive the posted jobs.
    for (Duration at = repeatEvery; at < duration; at += repeatEvery)
        executor.postAfter(at, [this, name] { press(name); });
    executor.postAfter(duration, [this, name] { release(name); });
}

int FakeGlobalShortcuts::declareCount(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? 0 : it->second.declared;
}

std::optional<KeyCombination> FakeGlobalShortcuts::declaredDefault(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.declared == 0) return std::nullopt;
    // Gives the declared value even when the user has chosen another combination.
    return it->second.defaultCombination;
}

bool FakeGlobalShortcuts::hasHandlers(const std::string& name) const {
    auto it = entries_.find(name);
    // True only when both handlers are set.
    return it != entries_.end() && it->second.keyDown && it->second.keyUp;
}

}  // namespace wistrel::test
