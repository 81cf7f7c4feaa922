/*
 * Formats session identifiers, durations and log data as short text or JSON.
 */
#include "App/SessionFormat.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "Utils/UnicodeText.h"
#include "Utils/UuidText.h"

namespace wistrel::SessionFormat {

std::string newSessionId() {
    std::string id = newUuidText().substr(0, 8);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

std::string seconds(Duration duration) {
    const double value = std::chrono::duration<double>(duration).count();
    char buffer[64];
    // to_chars ignores the locale and writes no terminator, so result.ptr marks the end; 2.46 s
    // gives "2.5".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return std::string(buffer, result.ptr);
}

bool isBlank(std::string_view text) { return UnicodeText::isBlank(text); }

nlohmann::json stateData(RecordingState state) { return nlohmann::json{{"state", toString(state)}}; }

}  // namespace wistrel::SessionFormat
