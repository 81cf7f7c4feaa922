/*
 * Feeds JSON payloads to EnhanceService::parseEvent and compares each result with the expected
 * event, or with nullopt where the payload must yield none.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Services/EnhanceService.h"

namespace wistrel {
namespace {

TEST(EnhanceEvent, MapsEachTypeByItsFields) {
    struct Case {
        const char* json;
        std::optional<EnhanceEvent> event;
    };
    // Strictness differs by type. A skill without a string name, or a delta without text, gives no
    // event, while done and error fall back to defaults: total_chars "42" is a string, so it
    // counts as 0. An empty delta text is still an event, type matching is case-sensitive, and
    // unknown extra fields are ignored.
    const Case cases[] = {
        {R"({"type":"skill","skill":"auto","name":"Auto"})", EnhanceSkill{"auto", "Auto"}},
        {R"({"type":"skill","skill":"auto"})", std::nullopt},
        {R"({"type":"skill","skill":"auto","name":7})", std::nullopt},
        {R"({"type":"delta","text":"Hel"})", EnhanceDelta{"Hel"}},
        {R"({"type":"delta","text":""})", EnhanceDelta{""}},
        {R"({"type":"delta"})", std::nullopt},
        {R"({"type":"done","total_chars":42})", EnhanceDone{42}},
        {R"({"type":"done"})", EnhanceDone{0}},
        {R"({"type":"done","total_chars":"42"})", EnhanceDone{0}},
        {R"({"type":"error","message":"quota"})", EnhanceFailure{"quota"}},
        {R"({"type":"error"})", EnhanceFailure{"Unknown error"}},
        {R"({"type":"Delta","text":"x"})", std::nullopt},
        {R"({"type":"ping"})", std::nullopt},
        {R"({"text":"x"})", std::nullopt},
        {R"({"type":3})", std::nullopt},
        {R"(["delta"])", std::nullopt},
        {"[DONE]", std::nullopt},
        {"", std::nullopt},
        {R"({"type":"delta","text":"a","extra":{"k":1}})", EnhanceDelta{"a"}},
    };
    for (const auto& c : cases) {
        // Comparing whole optionals covers both outcomes without dereferencing an empty one.
        EXPECT_EQ(EnhanceService::parseEvent(c.json), c.event) << c.json;
    }
}

}  // namespace
}  // namespace wistrel
