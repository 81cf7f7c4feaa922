#pragma once

#include <optional>
#include <string>

#include "Runtime/Task.h"

namespace wistrel {

// Sends finished text to the relay server's polishing endpoint. Never fails:
// on any failure the caller gets its input back, trimmed; what went wrong
// shows only in the log (component `polish`).
namespace PolishService {

// `mode` is "polish", "edit" or "structure"; "polish" waits at most 3 s, every
// other mode 5 s. The result is the server's `text` whenever a 200 answer
// carries a string `text` (also when `polished` is false); `polished` only
// decides whether "polish_done" is logged. A trimmed text of fewer than 4
// characters comes back at once without a request. Resumes on the awaiting
// task's executor; cancelling that task ends the request (the trimmed input).
Task<std::string> polish(std::string text, std::string language, std::optional<std::string> appId,
                         std::string token, std::string mode, std::optional<std::string> editCommand,
                         std::optional<std::string> context, std::optional<std::string> sessionId);

}  // namespace PolishService

}  // namespace wistrel
