/*
 * Translates between Qt key combinations and global-shortcut combinations, which name the key by
 * its keysym. Letters, digits and function keys are computed from their offset in Qt's consecutive
 * key codes; the remaining keys come from one table that both directions search, so an entry added
 * there works both ways. Modifiers are mapped one by one. A key covered by neither gives no value
 * in one direction and an empty sequence in the other.
 */
#include "Views/Qt/KeyCombinationConversion.h"

#include <array>
#include <string_view>
#include <utility>

namespace wistrel {

namespace {

// Keys whose keysym name is not the lower-case text of the key.
constexpr std::array<std::pair<Qt::Key, std::string_view>, 32> kNamedKeys{{
    {Qt::Key_Space, "space"},         {Qt::Key_Return, "Return"},      {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Tab, "Tab"},             {Qt::Key_Escape, "Escape"},      {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Insert, "Insert"},       {Qt::Key_Delete, "Delete"},      {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},             {Qt::Key_PageUp, "Prior"},       {Qt::Key_PageDown, "Next"},
    {Qt::Key_Left, "Left"},           {Qt::Key_Right, "Right"},        {Qt::Key_Up, "Up"},
    {Qt::Key_Down, "Down"},           {Qt::Key_Pause, "Pause"},        {Qt::Key_Print, "Print"},
    {Qt::Key_Comma, "comma"},         {Qt::Key_Period, "period"},      {Qt::Key_Slash, "slash"},
    {Qt::Key_Semicolon, "semicolon"}, {Qt::Key_Minus, "minus"},        {Qt::Key_Equal, "equal"},
    {Qt::Key_Apostrophe, "apostrophe"}, {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_BracketRight, "bracketright"}, {Qt::Key_Backslash, "backslash"},
    {Qt::Key_QuoteLeft, "grave"},     {Qt::Key_Menu, "Menu"},          {Qt::Key_CapsLock, "Caps_Lock"},
    {Qt::Key_ScrollLock, "Scroll_Lock"},
}};

}  // namespace

std::optional<KeyCombination> toKeyCombination(QKeyCombination key) {
    const Qt::Key k = key.key();
    KeyCombination combination;
    // Qt's letter codes are those of the capitals, the keysym names are lower case: Key_C is 2
    // past Key_A and gives "c".
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        combination.key = std::string(1, static_cast<char>('a' + (k - Qt::Key_A)));
    } else if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        combination.key = std::string(1, static_cast<char>('0' + (k - Qt::Key_0)));
    } else if (k >= Qt::Key_F1 && k <= Qt::Key_F35) {
        // The offset starts at 0 and the names at F1: Key_F5 is 4 past Key_F1 and gives "F5".
        combination.key = "F" + std::to_string(k - Qt::Key_F1 + 1);
    } else {
        for (const auto& [qtKey, name] : kNamedKeys) {
            if (qtKey == k) combination.key = std::string(name);
        }
    }
    // A lone modifier such as Key_Shift lies in no range above and not in the table, so the name
    // is still empty here.
    if (combination.key.empty()) return std::nullopt;
    const auto mods = key.keyboardModifiers();
    // Only these four modifiers carry over; others, such as the keypad flag, are dropped.
    if (mods & Qt::ShiftModifier) combination.modifiers |= KeyCombination::shift;
    if (mods & Qt::ControlModifier) combination.modifiers |= KeyCombination::control;
    if (mods & Qt::AltModifier) combination.modifiers |= KeyCombination::alt;
    if (mods & Qt::MetaModifier) combination.modifiers |= KeyCombination::super;
    return combination;
}

QKeySequence toKeySequence(const KeyCombination& combination) {
    Qt::Key key = Qt::Key_unknown;
    const std::string& name = combination.key;
    // The size check keeps out table names such as "space", which begin with a lower-case letter
    // too.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') {
        key = static_cast<Qt::Key>(Qt::Key_A + (name[0] - 'a'));
    } else if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
        key = static_cast<Qt::Key>(Qt::Key_0 + (name[0] - '0'));
    } else if (name.size() >= 2 && name[0] == 'F' && name.find_first_not_of("0123456789", 1) == std::string::npos) {
        const int number = std::stoi(name.substr(1));
        // "F12" gives Key_F1 + 11. "F0" and "F36" leave the key unknown, which ends in an empty
        // sequence.
        if (number >= 1 && number <= 35) key = static_cast<Qt::Key>(Qt::Key_F1 + number - 1);
    } else {
        for (const auto& [qtKey, keyName] : kNamedKeys) {
            if (keyName == name) key = qtKey;
        }
    }
    if (key == Qt::Key_unknown) return {};
    Qt::KeyboardModifiers mods;
    if (combination.modifiers & KeyCombination::shift) mods |= Qt::ShiftModifier;
    if (combination.modifiers & KeyCombination::control) mods |= Qt::ControlModifier;
    if (combination.modifiers & KeyCombination::alt) mods |= Qt::AltModifier;
    if (combination.modifiers & KeyCombination::super) mods |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(mods, key));
}

}  // namespace wistrel
