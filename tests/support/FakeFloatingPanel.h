/*
 * Models the panel as plain flags and text that a test can read or set, with no window behind
 * them. The show, hide and update methods change those fields and append their names to `calls`,
 * so both the resulting state and the order of requests can be checked. User actions go the other
 * way, through the callbacks stored by installCallbacks().
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "App/FloatingPanel.h"

namespace wistrel::test {

// The floating panel's fields as the controller keeps them, and every call.
// While `userEditing` is set, text updates leave `text` alone; `typeText`
// plays the user editing the compose text by hand.
class FakeFloatingPanel : public FloatingPanel {
public:
    void installCallbacks(FloatingPanelCallbacks value) override {
        calls.push_back("installCallbacks");
        callbacks = std::move(value);
    }
    void show(bool atCursor) override {
        calls.push_back(atCursor ? "show(atCursor)" : "show");
        // Only these two flags and the text are set; composing, loading, the error hint and
        // `userEditing` keep their earlier values.
        visible = true;
        recording = true;
        text.clear();
    }
    void updateText(const std::string& value) override {
        calls.push_back("updateText");
        // The call is recorded even when the text is kept, so a test can tell an ignored update
        // from one that was not sent.
        if (!userEditing) text = value;
    }
    void updateCompositionText(const std::string& value) override {
        calls.push_back("updateCompositionText");
        if (!userEditing) text = value;
    }
    void hide() override {
        calls.push_back("hide");
        // `text`, `undo` and `skill` survive hiding and can still be read afterwards.
        visible = recording = composing = loading = userEditing = false;
        errorHint.reset();
    }
    void hideAndReturnFocus(const std::optional<SessionTarget>& target) override {
        calls.push_back("hideAndReturnFocus");
        composing = false;
        // Adds its own entry, so one call here records "hideAndReturnFocus" and then "hide".
        hide();
        // Without a target the panel is hidden all the same, but no focus return is noted.
        if (target) focusReturnedTo.push_back(target->pid);
    }
    void showError(const std::string& message) override {
        calls.push_back("showError");
        errorHint = message;
        // The history keeps messages after hide(), showLoading() or showForComposition() has
        // cleared the current hint.
        errorHints.push_back(message);
    }
    void showForComposition() override {
        calls.push_back("showForComposition");
        visible = composing = true;
        // Clearing `userEditing` lets text updates through again; the existing text is kept for
        // composing.
        recording = loading = userEditing = false;
        errorHint.reset();
    }
    void stopRecording() override {
        calls.push_back("stopRecording");
        recording = false;
    }
    void showLoading() override {
        calls.push_back("showLoading");
        loading = true;
        errorHint.reset();
    }
    void hideLoading() override {
        calls.push_back("hideLoading");
        loading = false;
    }
    void showEnhancing() override {
        calls.push_back("showEnhancing");
        // Enhancing ends any skill selection. Unlike showLoading(), this leaves the error hint
        // alone.
        selectingSkill = false;
        loading = true;
    }
    void showEnhanceComplete() override {
        calls.push_back("showEnhanceComplete");
        loading = false;
    }
    void updateSkillLabel(const std::string& skillId, const std::string& name) override {
        calls.push_back("updateSkillLabel");
        skillLabels.emplace_back(skillId, name);
    }
    // These three setters store the value without an entry in `calls`.
    void setLoading(bool value) override { loading = value; }
    void setCanUndo(bool value) override { undo = value; }
    void setActiveSkillId(std::optional<std::string> value) override { skill = std::move(value); }

    std::string fullText() const override { return text; }
    bool isRecording() const override { return recording; }
    bool isComposing() const override { return composing; }
    bool isLoading() const override { return loading; }
    bool canUndo() const override { return undo; }
    std::optional<std::string> activeSkillId() const override { return skill; }

    // The user puts the cursor into the compose text and types `value`.
    void typeText(const std::string& value) {
        // Set before the callback, so an updateText() made from inside it cannot overwrite what
        // was typed. The flag holds until hide() or showForComposition() clears it.
        userEditing = true;
        text = value;
        if (callbacks.onUserEdit) callbacks.onUserEdit();
    }

    FloatingPanelCallbacks callbacks;
    std::vector<std::string> calls;
    std::string text;
    std::optional<std::string> errorHint;
    std::vector<std::string> errorHints;
    std::vector<std::pair<std::string, std::string>> skillLabels;
    std::vector<std::int32_t> focusReturnedTo;
    std::optional<std::string> skill;
    bool visible = false;
    bool recording = false;
    bool composing = false;
    bool loading = false;
    bool undo = false;
    bool userEditing = false;
    bool selectingSkill = false;
};

}  // namespace wistrel::test
