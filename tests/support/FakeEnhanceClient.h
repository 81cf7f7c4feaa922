#pragma once

#include <optional>
#include <string>

#include "App/EnhanceClient.h"

namespace wistrel::test {

// One enhancement request as the test drives it: the request it was started
// with, whether it was cancelled, and the stream's events played through the
// installed callbacks (as the client calls them, on the main thread).
class FakeEnhanceClient : public EnhanceClient {
public:
    void start(EnhanceRequest value) override { request = std::move(value); }
    void cancel() override { cancelled = true; }

    // Stream events; a cancelled client delivers nothing.
    void skill(const std::string& id, const std::string& name) {
        if (!cancelled && onSkillDetected) onSkillDetected(id, name);
    }
    void delta(const std::string& text) {
        if (!cancelled && onDelta) onDelta(text);
    }
    void done(std::int64_t totalChars = 0) {
        if (!cancelled && onDone) onDone(totalChars);
    }
    void error(const std::string& message) {
        if (!cancelled && onError) onError(message);
    }

    std::optional<EnhanceRequest> request;
    bool cancelled = false;
};

}  // namespace wistrel::test
