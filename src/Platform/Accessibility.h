#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Runtime/Result.h"

namespace wistrel {

// How an element counts positions and lengths in its text.
enum class TextOffsetUnit { utf16, codePoint };

// A span of an element's text in the element's own offset units.
struct TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The domain of an AccessibleElement's errors, and the code of a request the
// application did not answer in time. A write that ends so was delivered: the
// application may still carry it out once it gets to it.
inline constexpr const char* kAccessibilityDomain = "accessibility";
inline constexpr int kAccessibilityUnanswered = -4;

// One user-interface element of another application, as the accessibility
// service shows it. Every call is a short request to that application and may
// fail (the application is gone, hung or refuses); offsets and lengths are in
// offsetUnit(). Called on the main thread.
class AccessibleElement {
public:
    virtual ~AccessibleElement() = default;

    virtual std::int32_t processId() const = 0;
    // The role's name as the service reports it, e.g. "text", "entry".
    virtual std::string role() const = 0;
    // A field whose text is a secret. Its text is never read.
    virtual bool isPasswordField() const = 0;
    virtual TextOffsetUnit offsetUnit() const = 0;

    // The whole text (UTF-8); an error for password fields.
    virtual Result<std::string> text() = 0;
    // The text from `start` to `end`; an error for password fields.
    virtual Result<std::string> textBetween(std::int64_t start, std::int64_t end) = 0;
    virtual Result<std::int64_t> characterCount() = 0;
    // The first selection, or the caret with length 0 when nothing is selected.
    virtual Result<TextRange> selection() = 0;
    virtual Result<std::int64_t> caretOffset() = 0;

    virtual Result<void> insertText(std::int64_t offset, const std::string& text) = 0;
    virtual Result<void> deleteText(std::int64_t start, std::int64_t end) = 0;
    virtual Result<void> setContents(const std::string& text) = 0;
    virtual Result<void> setCaretOffset(std::int64_t offset) = 0;
    virtual Result<void> setSelection(TextRange range) = 0;
};

using AccessibleElementRef = std::shared_ptr<AccessibleElement>;

// The accessibility service of the desktop.
class Accessibility {
public:
    virtual ~Accessibility() = default;

    // Whether this process may use the service; asked afresh at every call.
    virtual bool isTrusted() = 0;
    // The focused element of the active window of process `pid`; none when that
    // process has no active window, no focused element, or is this process.
    virtual AccessibleElementRef focusedElement(std::int32_t pid) = 0;
    // The focused element of whichever window is active, never one of this
    // process.
    virtual AccessibleElementRef systemFocusedElement() = 0;
    // Bounds the requests that follow, of the service and of its elements
    // alike: together they wait at most `budget`, and once it is spent each
    // fails at once. None lifts the bound.
    virtual void limitRequests(std::optional<std::chrono::milliseconds> budget) = 0;
};

}  // namespace wistrel
