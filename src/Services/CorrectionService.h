#pragma once

#include <optional>
#include <string>

namespace wistrel {

// Reports a correction the user made to dictated text (fire and forget).
namespace CorrectionService {

// Returns at once; the report goes out in the background with the stored
// relay token and the installation identifier, and is skipped silently when
// either is empty. Its outcome shows only in the log (component `correction`).
void report(const std::string& original, const std::string& corrected, const std::optional<std::string>& appId);

}  // namespace CorrectionService

}  // namespace wistrel
