#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "App/RecordingState.h"
#include "Runtime/Executor.h"

namespace wistrel::SessionFormat {

// A new session identifier: the first 8 characters of a new UUID, lower-cased.
std::string newSessionId();

// Seconds with one digit after the point ("%.1f"), whatever the process locale.
std::string seconds(Duration duration);

// Whether the text is empty after trimming white space and line breaks.
bool isBlank(std::string_view text);

// Log data {"state": the state's case name}.
nlohmann::json stateData(RecordingState state);

}  // namespace wistrel::SessionFormat
