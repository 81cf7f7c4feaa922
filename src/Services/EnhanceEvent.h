#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace wistrel {

// One event of the enhancement stream.
struct EnhanceSkill {
    std::string id;
    std::string name;
    friend bool operator==(const EnhanceSkill&, const EnhanceSkill&) = default;
};
struct EnhanceDelta {
    std::string text;
    friend bool operator==(const EnhanceDelta&, const EnhanceDelta&) = default;
};
struct EnhanceDone {
    std::int64_t totalChars = 0;
    friend bool operator==(const EnhanceDone&, const EnhanceDone&) = default;
};
struct EnhanceFailure {
    std::string message;
    friend bool operator==(const EnhanceFailure&, const EnhanceFailure&) = default;
};

using EnhanceEvent = std::variant<EnhanceSkill, EnhanceDelta, EnhanceDone, EnhanceFailure>;

// The event of the JSON text after "data: ", by its `type`: "skill" (needs
// string `skill` and `name`), "delta" (needs string `text`), "done"
// (`total_chars`, 0 when not an integer), "error" (`message`, "Unknown error"
// when not a string); anything else is no event.
std::optional<EnhanceEvent> parseEnhanceEvent(std::string_view json);

}  // namespace wistrel
