/*
 * Runs one current panel, made for dictation by show() or for composing by showForComposition(),
 * and publishes its state through properties. Delayed jobs carry the visibilityVersion_ they were
 * posted under and do nothing once a later show or hide has raised it. hide() fades the panel and
 * closes it from such a job, while a close that starts at the window arrives through onWillClose
 * and windowWillClose(). Key actions from the compose panel end in forwardKeyAction(), which picks
 * the owner's callback. Jobs and window callbacks hold the controller weakly.
 */
#include "Views/FloatingWindowController.h"

#include <algorithm>

#include "Utils/UnicodeText.h"

namespace wistrel {

namespace {

void call(const std::function<void()>& callback) {
    if (callback) {
        // The callback may replace or clear the very member it was called from; the copy keeps its
        // captures alive until it returns.
        const auto copy = callback;
        copy();
    }
}

}  // namespace

FloatingWindowController::FloatingWindowController(std::shared_ptr<PanelWindows> windows,
                                                   std::shared_ptr<Pasteboard> pasteboard,
                                                   std::shared_ptr<Executor> executor)
    : windows_(std::move(windows)), pasteboard_(std::move(pasteboard)), executor_(std::move(executor)) {}

std::size_t FloatingWindowController::characterCount() const { return UnicodeText::graphemeCount(fullText.get()); }

void FloatingWindowController::show(bool atCursor) {
    // Outdates the closing job of an earlier hide(), so that it cannot close the panel shown now.
    ++visibilityVersion_;
    isVisible = true;
    isRecording = true;
    fullText = "";
    // A panel still fading out after hide() is taken over instead of made anew.
    if (!panel_) panel_ = createPanel();
    if (atCursor) {
        positionNearCursor(*panel_);
    } else {
        positionAtCenter(*panel_);
    }
    // Set before the panel comes to the front, so it does not flash at full opacity ahead of the
    // fade.
    panel_->setAlpha(0);
    panel_->orderFrontRegardless();
    panel_->animateAlpha(1, fadeInDuration);
}

void FloatingWindowController::updateText(const std::string& text) {
    // Text the user is editing by hand must not be overwritten by incoming text.
    if (isUserEditing) return;
    fullText = text;
}

void FloatingWindowController::updateCompositionText(const std::string& text) { updateText(text); }

void FloatingWindowController::hide() {
    // Cleared before the window closes: windowWillClose() then finds neither recording nor
    // composing and reports no manual close or cancel.
    isRecording = false;
    isComposing = false;
    isLoading = false;
    isUserEditing = false;
    errorHint = std::nullopt;
    const std::int64_t version = ++visibilityVersion_;
    if (!panel_) {
        // With no panel there is no fade to wait for; otherwise isVisible stays true until the
        // closing job has run.
        isVisible = false;
        return;
    }
    const std::weak_ptr<PanelWindow> fading = panel_;
    panel_->animateAlpha(0, fadeOutDuration);
    executor_->postAfter(fadeOutDuration, [weak = weak_from_this(), fading, version] {
        const auto self = weak.lock();
        const auto window = fading.lock();
        // If hide() took version 5 and show() then made it 6, the job still holding 5 stops here
        // and the panel stays.
        if (!self || !window || self->visibilityVersion_ != version || self->panel_ != window) return;
        window->detachContent();
        window->close();
        self->panel_ = nullptr;
        self->isVisible = false;
    });
}

void FloatingWindowController::showError(const std::string& message) {
    errorHint = message;
    // Only read, not raised, so showing an error does not stop a pending close; a later show or
    // hide outdates this job instead.
    const std::int64_t version = visibilityVersion_;
    executor_->postAfter(errorHintDuration, [weak = weak_from_this(), version] {
        const auto self = weak.lock();
        if (self && self->visibilityVersion_ == version) self->errorHint = std::nullopt;
    });
}

void FloatingWindowController::showForComposition() {
    ++visibilityVersion_;
    std::optional<PanelRect> oldFrame;
    // panel_ is emptied before the old window closes, and its frame is kept so that the new panel
    // can take the same place.
    if (const auto old = std::exchange(panel_, nullptr)) {
        oldFrame = old->frame();
        // Without this, replacing the panel would be handled as a close by the user.
        old->onWillClose = nullptr;
        old->detachContent();
        old->close();
    }
    isVisible = true;
    isRecording = false;
    isComposing = true;
    isLoading = false;
    isUserEditing = false;
    errorHint = std::nullopt;

    const auto window = createCompositionPanel();
    const auto screens = windows_->screens();
    // The old place is used only if it still overlaps the usable area of some screen. With no old
    // panel, or one whose screen has gone, the new panel goes to the pointer.
    const bool onAScreen = oldFrame && std::ranges::any_of(screens, [&](const PanelScreen& screen) {
                               return screen.usable.intersects(*oldFrame);
                           });
    if (onAScreen) {
        window->setFrame(*oldFrame);
    } else {
        positionNearCursor(*window);
    }
    window->setAlpha(1);
    // Composing takes key presses, so this panel becomes the key window, unlike the one in show().
    window->makeKeyAndOrderFront();
    window->focusContent();
    windows_->orderSettingsWindowsBack(*window);
}

void FloatingWindowController::hideAndReturnFocus(const std::optional<TextInserter::Target>& target) {
    isComposing = false;
    hide();
    // Runs straight after hide() has started the fade, so the target does not wait for the panel
    // to close.
    if (target) windows_->activateTarget(target->pid, target->windowId);
}

void FloatingWindowController::updateSkillLabel(const std::string& skillId, const std::string& /*name*/) {
    // Works on a copy and assigns it once at the end, so the property does not pass through a
    // half-changed list.
    auto skills = availableSkills.get();
    const auto found = std::ranges::find(skills, skillId, &Skill::id);
    // An unknown id leaves both the list and the selection as they were.
    if (found == skills.end()) return;
    found->isRecommended = true;
    // Taken before the move below, because found points into skills. The third skill gives index
    // 2.
    const auto index = static_cast<std::int64_t>(found - skills.begin());
    availableSkills = std::move(skills);
    selectedSkillIndex = index;
}

void FloatingWindowController::stopRecording() { isRecording = false; }

void FloatingWindowController::showLoading() {
    isLoading = true;
    errorHint = std::nullopt;
}

void FloatingWindowController::hideLoading() { isLoading = false; }

void FloatingWindowController::showEnhancing() {
    isSelectingSkill = false;
    isLoading = true;
}

void FloatingWindowController::showEnhanceComplete() { isLoading = false; }

void FloatingWindowController::copyToClipboard() { pasteboard_->setText(fullText.get()); }

std::shared_ptr<PanelWindow> FloatingWindowController::createPanel() {
    // weak_from_this() is empty unless a shared_ptr owns the controller, and the callbacks wired
    // to the window would then do nothing.
    auto window = windows_->makeDictationPanel(weak_from_this());
    observeClose(window);
    return window;
}

std::shared_ptr<PanelWindow> FloatingWindowController::createCompositionPanel() {
    auto window = windows_->makeComposePanel(weak_from_this());
    observeClose(window);
    if (ComposePanel* keys = window->composePanel()) {
        // The controller owns the window through panel_; a strong pointer back could keep both
        // alive for good.
        keys->controller = weak_from_this();
        keys->onKeyAction = [weak = weak_from_this()](ComposePanel::KeyAction action) {
            if (const auto self = weak.lock()) self->forwardKeyAction(action);
        };
    }
    panel_ = window;
    return window;
}

void FloatingWindowController::observeClose(const std::shared_ptr<PanelWindow>& window) {
    // The window stores this function, so capturing the window strongly would make it own itself.
    window->onWillClose = [weak = weak_from_this(), closing = std::weak_ptr<PanelWindow>(window)] {
        const auto self = weak.lock();
        if (const auto strong = closing.lock(); self && strong) self->windowWillClose(strong);
    };
}

void FloatingWindowController::windowWillClose(const std::shared_ptr<PanelWindow>& closing) {
    // Posted so that the owner's callbacks run from the executor and not from inside the window's
    // close handling. The job holds the window strongly until then.
    executor_->post([weak = weak_from_this(), closing] {
        const auto self = weak.lock();
        // A close reported by a window that has since been replaced must not reset the state of
        // the current panel.
        if (!self || (self->panel_ && self->panel_ != closing)) return;
        // The flags are cleared only after the callback, which can still read them. Recording is
        // tested first, so at most one callback runs.
        if (self->isRecording) {
            call(self->onManualClose);
        } else if (self->isComposing) {
            call(self->onCancel);
        }
        self->panel_ = nullptr;
        self->isVisible = false;
        self->isRecording = false;
        self->isComposing = false;
    });
}

void FloatingWindowController::positionNearCursor(PanelWindow& window) {
    const PanelPoint pointer = windows_->pointerLocation();
    const PanelRect frame = window.frame();
    // Centred on the pointer, the bottom edge 20 above it, and inside the
    // usable area of the pointer's screen.
    PanelPoint origin{pointer.x - 200, pointer.y - 20 - frame.height};
    for (const PanelScreen& screen : windows_->screens()) {
        if (!screen.frame.contains(pointer)) continue;
        const PanelRect& area = screen.usable;
        // The inner min keeps the right edge inside and the outer max then favours the left edge,
        // which stays visible even if the panel is wider than the area. With an area from 0 to
        // 1920 and a width of 400, a pointer at 1900 asks for 1700 and gets 1520.
        origin.x = std::max(area.x, std::min(origin.x, area.right() - frame.width));
        origin.y = std::max(area.y, std::min(origin.y, area.bottom() - frame.height));
        break;
    }
    // If no screen contains the pointer, the origin is used without clamping.
    window.setFrameOrigin(origin);
}

void FloatingWindowController::positionAtCenter(PanelWindow& window) {
    const auto screens = windows_->screens();
    // Without a screen there is nothing to centre on, and the window stays where it is.
    if (screens.empty()) return;
    const PanelRect& area = screens.front().usable;
    const PanelRect frame = window.frame();
    // An area of 1920 by 1040 at the origin and a panel of 400 by 300 give (760, 370).
    window.setFrameOrigin({area.x + area.width / 2 - frame.width / 2, area.y + area.height / 2 - frame.height / 2});
}

void FloatingWindowController::forwardKeyAction(ComposePanel::KeyAction action) {
    using Action = ComposePanel::KeyAction;
    // There is no default case, so a new KeyAction needs its own entry or it is dropped here. An
    // action whose callback is unset does nothing.
    switch (action) {
    case Action::commit:
        return call(onCommit);
    case Action::commitAndSend:
        return call(onCommitAndSend);
    case Action::structure:
        return call(onStructure);
    case Action::cancel:
        return call(onCancel);
    case Action::undo:
        return call(onUndo);
    case Action::enhance:
        return call(onEnhance);
    case Action::translate:
        return call(onTranslate);
    }
}

}  // namespace wistrel
