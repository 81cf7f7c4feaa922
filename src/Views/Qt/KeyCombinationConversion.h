#pragma once

#include <QKeyCombination>
#include <QKeySequence>

#include <optional>

#include "Platform/GlobalShortcuts.h"

namespace wistrel {

// A Qt key with its modifiers as a global-shortcut combination (the key by its
// X keysym name); none for a key a global shortcut cannot use (a lone
// modifier, an unknown key).
std::optional<KeyCombination> toKeyCombination(QKeyCombination key);

// The key sequence the recorder shows for a combination; empty when Qt has no
// key for it.
QKeySequence toKeySequence(const KeyCombination& combination);

}  // namespace wistrel
