#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Managers/TextInserter.h"
#include "Models/Skill.h"
#include "Platform/Pasteboard.h"
#include "Runtime/Executor.h"
#include "Runtime/Property.h"
#include "Views/ComposePanel.h"
#include "Views/PanelWindows.h"

namespace wistrel {

// The floating panel of a dictation and the compose panel that replaces it
// when the final text is kept for review: makes, places, fades and releases
// the panels, and publishes the state the panel view draws. Every show or hide
// raises visibilityVersion; work that finishes later (the end of a fade-out,
// the expiry of an error hint, the handling of a close) runs on the executor
// and does nothing once a newer show or hide has happened or the controller
// is gone. Hold it in a shared_ptr; main thread only.
class FloatingWindowController : public std::enable_shared_from_this<FloatingWindowController> {
public:
    static constexpr Duration fadeInDuration = std::chrono::milliseconds(150);
    static constexpr Duration fadeOutDuration = std::chrono::milliseconds(200);
    static constexpr Duration errorHintDuration = std::chrono::seconds(3);

    FloatingWindowController(std::shared_ptr<PanelWindows> windows, std::shared_ptr<Pasteboard> pasteboard,
                             std::shared_ptr<Executor> executor);
    FloatingWindowController(const FloatingWindowController&) = delete;
    FloatingWindowController& operator=(const FloatingWindowController&) = delete;

    // Published state.
    Property<std::string> fullText{""};
    Property<bool> isVisible{false};
    Property<bool> isRecording{false};
    Property<bool> isComposing{false};
    Property<bool> isLoading{false};
    Property<bool> isUserEditing{false};
    Property<std::optional<std::string>> errorHint;
    Property<bool> canUndo{false};
    Property<bool> isSelectingSkill{false};
    Property<std::vector<Skill>> availableSkills;
    Property<std::int64_t> selectedSkillIndex{0};
    Property<std::optional<std::string>> activeSkillId;

    std::function<void()> onManualClose;
    std::function<void()> onCommit;
    std::function<void()> onCommitAndSend;
    std::function<void()> onStructure;
    std::function<void()> onCancel;
    std::function<void()> onUndo;
    std::function<void()> onEnhance;
    std::function<void()> onTranslate;
    std::function<void(const std::string& skillId)> onSkillSelected;

    // User-perceived characters of fullText.
    std::size_t characterCount() const;
    std::int64_t visibilityVersion() const { return visibilityVersion_; }
    // The current panel, if any.
    PanelWindow* panel() const { return panel_.get(); }

    // Visible and recording with an empty text; makes a dictation panel unless
    // one (of either kind) exists, places it at the pointer (or the main
    // screen's centre) and fades it in.
    void show(bool atCursor);
    // Both set fullText unless the user is editing it.
    void updateText(const std::string& text);
    void updateCompositionText(const std::string& text);
    // Clears the flags and the hint, fades the panel out and closes it unless
    // a newer show or hide comes first.
    void hide();
    // The compose panel's hint line, cleared 3 s later unless the panel was
    // shown or hidden meanwhile.
    void showError(const std::string& message);
    // Replaces the panel by a key-capable compose panel on the old panel's
    // frame (at the pointer when that is on no screen) and gives it the focus.
    void showForComposition();
    // Leaves compose mode, hides, and activates the target's window.
    void hideAndReturnFocus(const std::optional<TextInserter::Target>& target);
    void updateSkillLabel(const std::string& skillId, const std::string& name);
    void stopRecording();
    void showLoading();
    void hideLoading();
    void showEnhancing();
    void showEnhanceComplete();

    // The copy button: fullText onto the clipboard as plain text.
    void copyToClipboard();

private:
    std::shared_ptr<PanelWindow> createPanel();
    std::shared_ptr<PanelWindow> createCompositionPanel();
    // Makes `window` report its closing to windowWillClose.
    void observeClose(const std::shared_ptr<PanelWindow>& window);
    void windowWillClose(const std::shared_ptr<PanelWindow>& closing);
    void positionNearCursor(PanelWindow& window);
    void positionAtCenter(PanelWindow& window);
    void forwardKeyAction(ComposePanel::KeyAction action);

    std::shared_ptr<PanelWindows> windows_;
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<Executor> executor_;
    std::shared_ptr<PanelWindow> panel_;
    std::int64_t visibilityVersion_ = 0;
};

}  // namespace wistrel
