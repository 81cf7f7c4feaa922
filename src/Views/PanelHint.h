#pragma once

#include <cstddef>
#include <string>

namespace wistrel {

class FloatingWindowController;

// The hint line of the panel's bottom bar: the first row whose condition
// holds decides.
struct PanelHint {
    enum class Row {
        loading,         // spinner and what is running
        error,           // the compose panel's error hint, in red
        editing,         // the user edits the compose text
        keysWithUndo,    // the compose keys, the undo key among them
        keys,            // the compose keys
        recording,       // red dot and "Recording"
        characterCount,  // "%lld characters"
    };

    Row row = Row::characterCount;
    // The text shown, or for every row but `error` its English text, which is
    // also the key for the translation lookup. The count line's key holds the
    // placeholder "%lld".
    std::string text;
    std::size_t characterCount = 0;

    // The hint for the controller's current state.
    static PanelHint of(const FloatingWindowController& controller);
};

}  // namespace wistrel
