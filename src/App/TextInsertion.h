#pragma once

#include <optional>
#include <string>

#include "App/SessionTarget.h"

namespace wistrel {

// Puts text into the application that had the focus (the text inserter).
// Main thread only.
class TextInsertion {
public:
    virtual ~TextInsertion() = default;

    // The focused application and, with accessibility trust, its element.
    virtual std::optional<SessionTarget> captureCurrentTarget() = 0;
    // Inserts by the first way that works; a clipboard paste finishes later.
    virtual void insert(const std::string& text, const std::optional<SessionTarget>& target) = 0;
    // Terminals and browsers: they always get the clipboard paste.
    virtual bool isPastePreferred(const std::string& bundleIdentifier) const = 0;
    // Presses Return in the target (in the active window without one), never
    // before the chord of a paste that is still to come.
    virtual void simulateReturn(const std::optional<SessionTarget>& target) = 0;
};

}  // namespace wistrel
