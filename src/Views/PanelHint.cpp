/*
 * Chooses one hint row by testing the controller's flags in a fixed order, so loading hides an
 * error and an error hides the editing hint.
 */
#include "Views/PanelHint.h"

#include "Views/FloatingWindowController.h"

namespace wistrel {

PanelHint PanelHint::of(const FloatingWindowController& c) {
    if (c.isLoading) {
        if (!c.isComposing) return {Row::loading, "Polishing..."};
        // The comparison is between optionals: with no active skill it is simply false, and the
        // row reads "Processing...".
        const bool translating = c.activeSkillId.get() == std::optional<std::string>("translate");
        return {Row::loading, translating ? "Translating..." : "Processing..."};
    }
    if (c.isComposing) {
        if (c.errorHint.get()) return {Row::error, *c.errorHint.get()};
        if (c.isUserEditing) return {Row::editing, "Editing  ⎋ Done"};
        if (c.canUndo) {
            return {Row::keysWithUndo,
                    "⎵ Insert  ⏎ Send  ⇥ Structure  Ctrl+E Enhance  Ctrl+T Translate  Ctrl+Z Undo  ⎋ Cancel"};
        }
        return {Row::keys, "⎵ Insert  ⏎ Send  ⇥ Structure  Ctrl+E Enhance  Ctrl+T Translate  ⎋ Cancel"};
    }
    if (c.isRecording) return {Row::recording, "Recording"};
    // The text keeps its placeholder; the number travels beside it so that the key stays constant
    // for translation.
    return {Row::characterCount, "%lld characters", c.characterCount()};
}

}  // namespace wistrel
