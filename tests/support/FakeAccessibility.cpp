/*
 * Simulates another application's text field in memory, with failures that a test can switch on.
 * The text is kept as UTF-8 and converted to an ICU string whenever an operation counts or edits
 * by offset, in UTF-16 units or code points. Each operation passes through enter(), which records
 * the call and can refuse it before anything changes. The operations that change the text end in
 * answer(), which can report a missing reply although the change was made.
 */
#include "support/FakeAccessibility.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace wistrel::test {

namespace {

// Clamps the offset to the text, then turns code points into UTF-16 units if needed. In "a😀b",
// which has 4 units and 3 code points, offset 2 gives index 2 for utf16, inside the pair, but
// index 3 for code points. moveIndex32() stops at the end of the text.
std::int32_t toUtf16Index(const icu::UnicodeString& s, std::int64_t offset, TextOffsetUnit unit) {
    const auto clamped = static_cast<std::int32_t>(std::clamp<std::int64_t>(offset, 0, s.length()));
    return unit == TextOffsetUnit::utf16 ? clamped : s.moveIndex32(0, clamped);
}

std::int64_t lengthIn(const icu::UnicodeString& s, TextOffsetUnit unit) {
    return unit == TextOffsetUnit::utf16 ? s.length() : s.countChar32();
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

FakeAccessibleElement::FakeAccessibleElement(std::string text, std::int32_t pid, TextOffsetUnit unit)
    : pid(pid), unit(unit), value(std::move(text)) {
    // The caret starts behind the last character, counted in the element's unit.
    caret = lengthIn(icu::UnicodeString::fromUTF8(value), unit);
}

Result<void> FakeAccessibleElement::enter(const std::string& operation) {
    // Recorded before the failure check, so calls() lists refused operations too.
    calls_.push_back(operation);
    if (std::find(failing_.begin(), failing_.end(), operation) != failing_.end()) {
        return Error("accessibility", -25200, "The element refused " + operation + ".");
    }
    return {};
}

// Called after the change, so an error from here means "done but not confirmed", unlike one from
// enter().
Result<void> FakeAccessibleElement::answer(const std::string& operation) const {
    if (std::find(unanswered_.begin(), unanswered_.end(), operation) != unanswered_.end()) {
        return Error(kAccessibilityDomain, kAccessibilityUnanswered, "The element did not answer " + operation + ".");
    }
    return {};
}

Result<std::string> FakeAccessibleElement::text() {
    if (auto r = enter("text"); !r) return r.error();
    if (password) return Error("accessibility", -25205, "A password field is not read.");
    return value;
}

Result<std::string> FakeAccessibleElement::textBetween(std::int64_t start, std::int64_t end) {
    if (auto r = enter("textBetween"); !r) return r.error();
    if (password) return Error("accessibility", -25205, "A password field is not read.");
    // Kept as location and length exactly as asked for, before clamping; refused reads are not
    // listed.
    spans_.push_back({start, end - start});
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(value);
    const auto from = toUtf16Index(s, start, unit);
    // A span that starts or ends inside a surrogate pair gives a lone
    // surrogate, which turns into U+FFFD in UTF-8, as Qt's bridge does.
    return toUtf8(s.tempSubStringBetween(from, toUtf16Index(s, end, unit)));
}

Result<std::int64_t> FakeAccessibleElement::characterCount() {
    if (auto r = enter("characterCount"); !r) return r.error();
    return lengthIn(icu::UnicodeString::fromUTF8(value), unit);
}

Result<TextRange> FakeAccessibleElement::selection() {
    if (auto r = enter("selection"); !r) return r.error();
    // The override wins over the real selection; without either, the answer is an empty range at
    // the caret.
    if (reportedSelection) return *reportedSelection;
    return selected.value_or(TextRange{caret, 0});
}

Result<std::int64_t> FakeAccessibleElement::caretOffset() {
    if (auto r = enter("caretOffset"); !r) return r.error();
    return caret;
}

Result<void> FakeAccessibleElement::insertText(std::int64_t offset, const std::string& text) {
    if (auto r = enter("insertText"); !r) return r;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(value);
    s.insert(toUtf16Index(s, offset, unit), icu::UnicodeString::fromUTF8(text));
    value = toUtf8(s);
    // The old selection's offsets no longer fit the changed text.
    selected.reset();
    // Like Qt: the caret goes to the end after an insertion.
    caret = lengthIn(s, unit);
    return answer("insertText");
}

Result<void> FakeAccessibleElement::deleteText(std::int64_t start, std::int64_t end) {
    if (auto r = enter("deleteText"); !r) return r;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(value);
    const auto from = toUtf16Index(s, start, unit);
    // `end` is exclusive: deleteText(1, 3) on "hello" removes "el", leaving "hlo" with the caret
    // at 1.
    s.remove(from, toUtf16Index(s, end, unit) - from);
    value = toUtf8(s);
    selected.reset();
    caret = start;
    return answer("deleteText");
}

Result<void> FakeAccessibleElement::setContents(const std::string& text) {
    if (auto r = enter("setContents"); !r) return r;
    value = text;
    selected.reset();
    caret = lengthIn(icu::UnicodeString::fromUTF8(value), unit);
    return answer("setContents");
}

// Like setSelection(), this does not go through answer(), so leaveUnanswered() has no effect on
// it.
Result<void> FakeAccessibleElement::setCaretOffset(std::int64_t offset) {
    if (auto r = enter("setCaretOffset"); !r) return r;
    selected.reset();
    caret = offset;
    return {};
}

Result<void> FakeAccessibleElement::setSelection(TextRange range) {
    if (auto r = enter("setSelection"); !r) return r;
    selected = range;
    // The caret goes to the end of the selection: location 2 with length 3 puts it at 5.
    caret = range.location + range.length;
    return {};
}

AccessibleElementRef FakeAccessibility::focusedElement(std::int32_t pid) {
    const auto it = focused.find(pid);
    // An application without an entry yields null, and the lookup adds none to the map.
    return it == focused.end() ? nullptr : it->second;
}

}  // namespace wistrel::test
