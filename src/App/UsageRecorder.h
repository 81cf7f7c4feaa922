#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace wistrel {

// One usage event: the arguments of the event queue's record call.
struct UsageEvent {
    std::string event;
    std::optional<std::string> skill = std::nullopt;
    std::optional<std::string> provider = std::nullopt;
    std::optional<std::int64_t> latencyMs = std::nullopt;
    std::optional<bool> success = std::nullopt;
    std::optional<std::string> errorCode = std::nullopt;
    std::optional<std::string> appId = std::nullopt;
    std::optional<std::string> sessionId = std::nullopt;
    std::optional<std::map<std::string, std::string>> data = std::nullopt;
};

// Stores usage events (the event queue). Synchronous, never fails towards the
// caller; callable from any thread.
class UsageRecorder {
public:
    virtual ~UsageRecorder() = default;
    virtual void record(const UsageEvent& event) = 0;
};

}  // namespace wistrel
