#pragma once

#include <functional>
#include <optional>
#include <string>

#include "App/SessionTarget.h"

namespace wistrel {

// The panel's callbacks, named as the floating-window controller names them.
// An unset callback makes its action do nothing.
struct FloatingPanelCallbacks {
    // The user closed the panel while recording.
    std::function<void()> onManualClose;
    // Compose keys: Space, Return, Tab, Escape (or the compose panel closed),
    // Ctrl+Z, Ctrl+E, Ctrl+T.
    std::function<void()> onCommit;
    std::function<void()> onCommitAndSend;
    std::function<void()> onStructure;
    std::function<void()> onCancel;
    std::function<void()> onUndo;
    std::function<void()> onEnhance;
    std::function<void()> onTranslate;
    // A skill chosen in the panel, by identifier.
    std::function<void(const std::string& skillId)> onSkillSelected;
    // The user changed the compose panel's text by hand (each edit of fullText
    // that came from the panel's text editor, not from updateText).
    std::function<void()> onUserEdit;
};

// The floating dictation and compose panel as the session drives it (the
// floating-window controller). Main thread only.
class FloatingPanel {
public:
    virtual ~FloatingPanel() = default;

    // Replaces every callback at once.
    virtual void installCallbacks(FloatingPanelCallbacks callbacks) = 0;

    // Visible and recording, text cleared; at the pointer when atCursor.
    virtual void show(bool atCursor) = 0;
    // Sets the panel text unless the user is editing it.
    virtual void updateText(const std::string& text) = 0;
    // The growing text of an enhancement; the same rule as updateText.
    virtual void updateCompositionText(const std::string& text) = 0;
    // Clears every flag and the hint, fades the panel out.
    virtual void hide() = 0;
    // isComposing = false, hide(), then activates the target's window (nothing
    // without a target or when it no longer exists).
    virtual void hideAndReturnFocus(const std::optional<SessionTarget>& target) = 0;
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
    // isSelectingSkill = false, isLoading = true.
    virtual void showEnhancing() = 0;
    // isLoading = false.
    virtual void showEnhanceComplete() = 0;
    // Marks the first listed skill with that identifier as recommended and
    // selects it; the name is not used.
    virtual void updateSkillLabel(const std::string& skillId, const std::string& name) = 0;
    virtual void setLoading(bool loading) = 0;
    virtual void setCanUndo(bool canUndo) = 0;
    // The skill of the running enhancement ("translate" labels the loading
    // state "Translating...").
    virtual void setActiveSkillId(std::optional<std::string> skillId) = 0;

    virtual std::string fullText() const = 0;
    virtual bool isRecording() const = 0;
    virtual bool isComposing() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canUndo() const = 0;
    virtual std::optional<std::string> activeSkillId() const = 0;
};

}  // namespace wistrel
