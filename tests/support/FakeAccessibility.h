#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Accessibility.h"

namespace wistrel::test {

// An editable text field of another application, in memory. Offsets are in
// `unit`; each operation can be made to fail; every call is recorded by name.
class FakeAccessibleElement : public AccessibleElement {
public:
    explicit FakeAccessibleElement(std::string text = {}, std::int32_t pid = 4242,
                                   TextOffsetUnit unit = TextOffsetUnit::utf16);

    std::int32_t processId() const override { return pid; }
    std::string role() const override { return password ? "password text" : "text"; }
    bool isPasswordField() const override { return password; }
    TextOffsetUnit offsetUnit() const override { return unit; }

    Result<std::string> text() override;
    Result<std::string> textBetween(std::int64_t start, std::int64_t end) override;
    Result<std::int64_t> characterCount() override;
    Result<TextRange> selection() override;
    Result<std::int64_t> caretOffset() override;
    Result<void> insertText(std::int64_t offset, const std::string& text) override;
    Result<void> deleteText(std::int64_t start, std::int64_t end) override;
    Result<void> setContents(const std::string& text) override;
    Result<void> setCaretOffset(std::int64_t offset) override;
    Result<void> setSelection(TextRange range) override;

    // Operation names ("text", "insertText", ...) that answer with an error.
    void fail(const std::string& operation) { failing_.push_back(operation); }
    // Writes ("insertText", "deleteText", "setContents") that are carried out
    // but answer as an application that did not reply in time.
    void leaveUnanswered(const std::string& operation) { unanswered_.push_back(operation); }
    const std::vector<std::string>& calls() const { return calls_; }
    // The spans textBetween() was asked for, in order.
    const std::vector<TextRange>& spansRead() const { return spans_; }

    std::int32_t pid;
    TextOffsetUnit unit;
    bool password = false;
    std::string value;
    // The selection as reported; none reports the caret alone.
    std::optional<TextRange> selected;
    std::int64_t caret = 0;
    // What selection() answers instead of the real selection, e.g. out of range.
    std::optional<TextRange> reportedSelection;

private:
    Result<void> enter(const std::string& operation);
    Result<void> answer(const std::string& operation) const;

    std::vector<std::string> failing_;
    std::vector<std::string> unanswered_;
    std::vector<std::string> calls_;
    std::vector<TextRange> spans_;
};

class FakeAccessibility : public Accessibility {
public:
    bool isTrusted() override {
        ++trustChecks;
        return trusted;
    }
    AccessibleElementRef focusedElement(std::int32_t pid) override;
    AccessibleElementRef systemFocusedElement() override { return systemElement; }
    void limitRequests(std::optional<std::chrono::milliseconds> budget) override { limits.push_back(budget); }

    bool trusted = true;
    int trustChecks = 0;
    // Every limitRequests() call, in order.
    std::vector<std::optional<std::chrono::milliseconds>> limits;
    // The focused element of each application's active window.
    std::map<std::int32_t, std::shared_ptr<FakeAccessibleElement>> focused;
    std::shared_ptr<FakeAccessibleElement> systemElement;
};

}  // namespace wistrel::test
