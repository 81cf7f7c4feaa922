#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wistrel {

// The arguments of one enhancement request.
struct EnhanceRequest {
    std::string text;
    std::string skillId;
    std::string token;
    std::string installId;
    std::optional<std::string> appId;
    std::optional<std::string> context;
    std::optional<std::string> sessionId;
};

// The client of one enhancement request (the enhancement service). The
// callbacks run on the main executor, in stream order; none runs after
// cancel() or the client's release. Main thread only.
class EnhanceClient {
public:
    virtual ~EnhanceClient() = default;

    std::function<void(const std::string& skillId, const std::string& skillName)> onSkillDetected;
    std::function<void(const std::string& text)> onDelta;
    std::function<void(std::int64_t totalChars)> onDone;
    std::function<void(const std::string& message)> onError;

    // Sends the request; returns at once. The callbacks are read here.
    virtual void start(EnhanceRequest request) = 0;
    virtual void cancel() = 0;
};

}  // namespace wistrel
