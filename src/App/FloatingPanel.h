#pragma once

#include <string>

namespace wistrel {

// The floating dictation and compose panel as the session drives it (the
// floating-window controller). Main thread only.
class FloatingPanel {
public:
    virtual ~FloatingPanel() = default;

    // Visible and recording, text cleared; at the pointer when atCursor.
    virtual void show(bool atCursor) = 0;
    // Sets the panel text unless the user is editing it.
    virtual void updateText(const std::string& text) = 0;
    // Clears every flag and the hint, fades the panel out.
    virtual void hide() = 0;
    // The compose panel's hint line for 3 s.
    virtual void showError(const std::string& message) = 0;
    // Turns the panel into the key-capable compose panel.
    virtual void showForComposition() = 0;
    // isRecording = false, nothing else.
    virtual void stopRecording() = 0;
    // isLoading = true, then no hint.
    virtual void showLoading() = 0;
    // isLoading = false.
    virtual void hideLoading() = 0;
    virtual void setLoading(bool loading) = 0;
    virtual void setCanUndo(bool canUndo) = 0;

    virtual std::string fullText() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isComposing() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canUndo() const = 0;
};

}  // namespace wistrel
