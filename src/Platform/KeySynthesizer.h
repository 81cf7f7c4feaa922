#pragma once

#include <cstdint>

#include "Runtime/Result.h"

namespace wistrel {

// Modifier keys as bits. Caps Lock and Num Lock are never among them.
namespace Modifier {
inline constexpr std::uint32_t shift = 1u << 0;
inline constexpr std::uint32_t control = 1u << 1;
inline constexpr std::uint32_t alt = 1u << 2;
inline constexpr std::uint32_t super = 1u << 3;
}  // namespace Modifier

// The key chord that pastes: Ctrl+V, Ctrl+Shift+V for terminals, Shift+Insert
// for terminals that paste the primary selection.
enum class PasteChord { ctrlV, ctrlShiftV, shiftInsert };

enum class KeyDirection { down, up };

// Synthetic keyboard input to the session: whatever window has the keyboard
// focus receives it. Called on the main thread.
class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;

    // Whether synthetic key events can be posted at all.
    virtual bool canPostEvents() = 0;
    // The Modifier bits held now.
    virtual std::uint32_t heldModifiers() = 0;
    // Posts a release of every modifier key held now, so that a chord posted
    // next carries only its own modifiers.
    virtual void releaseHeldModifiers() = 0;
    // Press and release of the chord, one right after the other.
    virtual Result<void> postPaste(PasteChord chord) = 0;
    // Return pressed or released, with no modifier.
    virtual Result<void> postReturn(KeyDirection direction) = 0;
};

}  // namespace wistrel
