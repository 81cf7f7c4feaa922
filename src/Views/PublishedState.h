#pragma once

#include <functional>

#include "App/RecordingState.h"
#include "Runtime/Property.h"

namespace wistrel {

// What the views read of the run's state object: its published fields and the
// configured test. The fields belong to that object, which outlives the views.
struct PublishedState {
    Property<RecordingState>& state;
    Property<bool>& micPermission;
    Property<bool>& accessibilityPermission;
    Property<CompositionPhase>& compositionPhase;
    Property<TokenStatus>& tokenStatus;
    // The system recogniser is chosen or a relay token is stored; read afresh.
    std::function<bool()> isConfigured;

    // True while a recording is starting or running.
    bool isRecording() const {
        return state.get() == RecordingState::starting || state.get() == RecordingState::recording;
    }

    // Calls `changed` after every store into any of the published fields.
    [[nodiscard]] Subscription observe(std::function<void()> changed) const;
};

// The colours the views name; the toolkit picks the shades.
enum class ViewColor { primary, secondary, green, orange, yellow, red };

}  // namespace wistrel
