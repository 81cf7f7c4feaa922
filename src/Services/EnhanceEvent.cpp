/*
 * Maps one JSON payload to a typed event, reading `type` first and then just the members that type
 * uses. Malformed JSON, a missing required member and an unknown type all give nullopt, so a
 * caller cannot tell them apart.
 */
#include "Services/EnhanceEvent.h"

#include <nlohmann/json.hpp>

#include "Services/RelayRequest.h"

namespace wistrel {

std::optional<EnhanceEvent> parseEnhanceEvent(std::string_view json) {
    auto parsed = RelayRequest::parseBody(json);
    if (!parsed) return std::nullopt;
    const auto& object = parsed.value();
    auto type = RelayRequest::stringMember(object, "type");
    if (!type) return std::nullopt;

    if (*type == "skill") {
        auto id = RelayRequest::stringMember(object, "skill");
        auto name = RelayRequest::stringMember(object, "name");
        if (!id || !name) return std::nullopt;
        return EnhanceSkill{*id, *name};
    }
    if (*type == "delta") {
        auto text = RelayRequest::stringMember(object, "text");
        if (!text) return std::nullopt;
        return EnhanceDelta{*text};
    }
    if (*type == "done") {
        std::int64_t total = 0;
        if (auto it = object.find("total_chars"); it != object.end() && it->is_number_integer()) {
            // An unsigned value above INT64_MAX would not fit, so 9223372036854775808 gives 0. The
            // signedness test comes first because a negative number read as uint64_t would wrap to
            // a huge value.
            total = it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX ? 0 : it->get<std::int64_t>();
        }
        return EnhanceDone{total};
    }
    if (*type == "error") {
        return EnhanceFailure{RelayRequest::stringMember(object, "message").value_or("Unknown error")};
    }
    return std::nullopt;
}

}  // namespace wistrel
