/*
 * Connects the floating panel's buttons and edits to AppState's methods. The actions hold AppState
 * weakly, so a click that arrives after its end does nothing and the panel does not prolong its
 * life.
 */
#include "App/AppState.h"

namespace wistrel {

namespace {

// A panel action that runs only while AppState exists.
template <class Action>
std::function<void()> whileAlive(std::weak_ptr<AppState> weak, Action action) {
    // The locked pointer lasts for the whole call, so the reference handed to the action stays
    // valid even if the other owners let go meanwhile.
    return [weak = std::move(weak), action = std::move(action)] {
        if (auto self = weak.lock()) action(*self);
    };
}

}  // namespace

FloatingPanelCallbacks AppState::panelCallbacks() {
    std::weak_ptr<AppState> weak = weak_from_this();
    FloatingPanelCallbacks callbacks;
    // Borrows the handler built for the keys, so closing the panel stops capture and then follows
    // the key-release path.
    callbacks.onManualClose = keyCallbacks().onManualClose;
    callbacks.onCommit = whileAlive(weak, [](AppState& self) { self.commitComposition(false); });
    callbacks.onCommitAndSend = whileAlive(weak, [](AppState& self) { self.commitComposition(true); });
    callbacks.onStructure = whileAlive(weak, [](AppState& self) { self.structureComposition(); });
    callbacks.onCancel = whileAlive(weak, [](AppState& self) { self.cancelComposition(); });
    callbacks.onUndo = whileAlive(weak, [](AppState& self) { self.undoComposition(); });
    callbacks.onEnhance = whileAlive(weak, [](AppState& self) { self.showSkillSelection(); });
    callbacks.onTranslate = whileAlive(weak, [](AppState& self) { self.startEnhance(kTranslateSkill); });
    callbacks.onSkillSelected = [weak](const std::string& skillId) {
        if (auto self = weak.lock()) self->startEnhance(skillId);
    };
    // Editing by hand counts as activity: the text is not lost to the timeout.
    callbacks.onUserEdit = whileAlive(weak, [](AppState& self) {
        // Outside composition there is no held text to time out, so an edit must not start the
        // timer.
        if (self.state.get() == RecordingState::composition) self.resetInactivityTimer();
    });
    return callbacks;
}

}  // namespace wistrel
