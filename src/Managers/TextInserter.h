#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "Platform/Accessibility.h"

namespace wistrel {

// Puts the final text of a dictation into the application that had the
// keyboard focus at key-down: through the accessibility service, or through
// the clipboard and a synthetic paste chord. Presses Return in it for the
// compose panel's commit-and-send. Every function runs on the main thread and
// reaches the desktop only through Platform::current(); delayed steps are jobs
// of the main executor.
namespace TextInserter {

// The captured insertion target. Copies share the element; nothing in it
// changes after capture.
struct Target {
    // The process of the active window at capture time.
    std::int32_t pid = -1;
    // That window's class (WM_CLASS); none when it has none.
    std::optional<std::string> bundleIdentifier;
    // The focused element of that window; only with accessibility trust.
    AccessibleElementRef focusedElement;
    // The end of the element's text (at most 4000 characters, terminal escape
    // sequences removed); none when there is no element, the text cannot be
    // read or is blank.
    std::optional<std::string> context;
    // The active window itself, so that activation returns to that window.
    std::uint64_t windowId = 0;
};

inline constexpr std::size_t contextCharacterLimit = 4000;
// The clipboard representations saved for the restore add up to at most this.
inline constexpr std::size_t clipboardSaveLimit = 32u * 1024u * 1024u;

// The active application and, with accessibility trust, its focused element
// and context; none when no window is active or it is this process's own.
std::optional<Target> captureCurrentTarget();

// Inserts the text by the first way that works: the clipboard paste for
// terminals and browsers or without trust, else the captured element, else the
// focused element of the desktop, else the clipboard paste. An empty text does
// nothing. A paste finishes later on the main executor, after the clipboard's
// content is saved, which another application may take a moment to hand
// over; one asked for before the previous paste's chord was posted waits for it.
void insert(const std::string& text, const std::optional<Target>& target);

// Window classes that always get the clipboard paste: terminals and browsers.
const std::unordered_set<std::string>& pastePreferredBundleIdentifiers();
// The terminals among them: they paste with Ctrl+Shift+V.
const std::unordered_set<std::string>& terminalBundleIdentifiers();
// The terminals among those whose stock binding pastes the primary selection
// (Shift+Insert): the text goes there too, and it is restored as well.
const std::unordered_set<std::string>& primaryPasteBundleIdentifiers();

// Brings the target's window to the front; nothing without a target.
void activateTargetApplication(const std::optional<Target>& target);

// Activates the target and presses Return 0.15 s later: in the target only
// while its window is active, or in whatever window is active without one.
void simulateReturn(const std::optional<Target>& target);

// Lets go at once of a key still held by a synthetic press (the Return of a
// send), for an application that quits before its key-up was due: the X
// server would keep it pressed for every other application.
void releaseHeldKeys();

// The text with every escape sequence ESC [ digits-and-semicolons letter removed.
std::string stripANSI(std::string_view text);

// Test support: forgets the clipboard restore and the pastes that are under way.
void resetForTesting();

}  // namespace TextInserter

}  // namespace wistrel
