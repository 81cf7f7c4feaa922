/*
 * Turns a key combination into text for display and for storage, and reads the stored form back.
 * One modifier table serves both directions, so a combination whose key is not empty and holds no
 * '+' comes back equal from parseStorageText after toStorageText.
 */
#include "Platform/GlobalShortcuts.h"

#include <array>
#include <cctype>
#include <utility>

namespace wistrel {

namespace {

struct ModifierName {
    unsigned flag;
    const char* display;
    const char* storage;
};

// The order here is the order of the prefixes in both text forms; parsing takes them in any order.
constexpr std::array<ModifierName, 4> kModifiers{{
    {KeyCombination::control, "Ctrl", "ctrl"},
    {KeyCombination::alt, "Alt", "alt"},
    {KeyCombination::shift, "Shift", "shift"},
    {KeyCombination::super, "Super", "super"},
}};

}  // namespace

std::string displayText(const KeyCombination& combination) {
    std::string text;
    for (const auto& modifier : kModifiers)
        if (combination.modifiers & modifier.flag) text += std::string(modifier.display) + "+";
    std::string key = combination.key;
    if (!key.empty()) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return text + key;
}

std::string toStorageText(const KeyCombination& combination) {
    std::string text;
    for (const auto& modifier : kModifiers)
        if (combination.modifiers & modifier.flag) text += std::string(modifier.storage) + "+";
    return text + combination.key;
}

std::optional<KeyCombination> parseStorageText(const std::string& text) {
    KeyCombination combination;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = text.find('+', start);
        if (plus == std::string::npos) break;
        const std::string part = text.substr(start, plus - start);
        bool known = false;
        for (const auto& modifier : kModifiers) {
            if (part == modifier.storage) {
                combination.modifiers |= modifier.flag;
                known = true;
            }
        }
        // Names match by exact case, so "Alt+space" gives none.
        if (!known) return std::nullopt;
        start = plus + 1;
    }
    // The key is what follows the last '+', not checked against keysym names: "ctrl+shift+F5"
    // leaves "F5", while "alt+" leaves nothing and is refused.
    combination.key = text.substr(start);
    if (combination.key.empty()) return std::nullopt;
    return combination;
}

}  // namespace wistrel
