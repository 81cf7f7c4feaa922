#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/EnhanceEvent.h"

namespace wistrel {

// The client of one enhancement request: sends the text and a skill to the
// relay server and hands the events of its answer stream to the callbacks,
// one at a time and in stream order, on the main executor. Used on the main
// thread only. A callback left unset is skipped.
//
// After cancel(), a second start() or the client's release, no callback of
// the earlier stream runs, not even one already posted. The stream ends
// without a callback when the body ends (with or without a "done" event).
// Failures reach onError: "HTTP <status>" for a status other than 200, the
// transport's description, "Invalid relay URL" for an unusable base URL, and
// "Event stream line too long" for a line over 1 MiB; a cancelled stream
// reports nothing.
class EnhanceService {
public:
    EnhanceService();
    // Cancels the running stream.
    ~EnhanceService();
    EnhanceService(const EnhanceService&) = delete;
    EnhanceService& operator=(const EnhanceService&) = delete;

    std::function<void(const std::string& skillId, const std::string& skillName)> onSkillDetected;
    std::function<void(const std::string& text)> onDelta;
    std::function<void(std::int64_t totalChars)> onDone;
    std::function<void(const std::string& message)> onError;

    // Cancels the running stream, if any, and starts a new one. Returns at once.
    void start(std::string text, std::string skillId, std::string token, std::string installId,
               std::optional<std::string> appId, std::optional<std::string> context,
               std::optional<std::string> sessionId);
    // Cancels the running stream, if any.
    void cancel();

    static std::optional<EnhanceEvent> parseEvent(std::string_view json) { return parseEnhanceEvent(json); }

    static constexpr const char* kLineTooLongMessage = "Event stream line too long";

private:
    struct Link;
    struct Stream;

    std::shared_ptr<Link> link_;
    std::shared_ptr<Stream> stream_;
};

}  // namespace wistrel
