#pragma once

#include <optional>
#include <string>
#include <vector>

#include "App/FloatingPanel.h"

namespace wistrel::test {

// The floating panel's fields as the controller keeps them, and every call.
class FakeFloatingPanel : public FloatingPanel {
public:
    void show(bool atCursor) override {
        calls.push_back(atCursor ? "show(atCursor)" : "show");
        visible = true;
        recording = true;
        text.clear();
    }
    void updateText(const std::string& value) override {
        calls.push_back("updateText");
        text = value;
    }
    void hide() override {
        calls.push_back("hide");
        visible = recording = composing = loading = false;
        errorHint.reset();
    }
    void showError(const std::string& message) override {
        calls.push_back("showError");
        errorHint = message;
    }
    void showForComposition() override {
        calls.push_back("showForComposition");
        visible = composing = true;
        recording = loading = false;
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
    void setLoading(bool value) override { loading = value; }
    void setCanUndo(bool value) override { undo = value; }

    std::string fullText() const override { return text; }
    bool isRecording() const override { return recording; }
    bool isComposing() const override { return composing; }
    bool isLoading() const override { return loading; }
    bool canUndo() const override { return undo; }

    std::vector<std::string> calls;
    std::string text;
    std::optional<std::string> errorHint;
    bool visible = false;
    bool recording = false;
    bool composing = false;
    bool loading = false;
    bool undo = false;
};

}  // namespace wistrel::test
