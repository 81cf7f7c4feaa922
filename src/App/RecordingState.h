#pragma once

#include <string_view>

namespace wistrel {

// Where the push-to-talk session stands.
enum class RecordingState { idle, starting, recording, stopping, composition };

// The enhancement state of the compose panel.
enum class CompositionPhase { idle, enhancing, enhanced };

// The state of the relay credential token.
enum class TokenStatus { unknown, fetching, ready, failed };

// The case name, as log data carries it ("idle", "starting", ...).
constexpr std::string_view toString(RecordingState state) {
    switch (state) {
        case RecordingState::idle: return "idle";
        case RecordingState::starting: return "starting";
        case RecordingState::recording: return "recording";
        case RecordingState::stopping: return "stopping";
        case RecordingState::composition: return "composition";
    }
    return "idle";
}

}  // namespace wistrel
