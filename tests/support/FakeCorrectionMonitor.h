/*
 * Stands in for the correction detector by remembering each start request and logging where a
 * watch begins and ends. Starting goes through stopMonitoring() first, so at most one watch is
 * active and its end record comes before the next start record.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/CorrectionMonitor.h"
#include "Services/AppLogger.h"

namespace wistrel::test {

// The correction detector's bookkeeping and its two records ("monitor_end"
// when a watch was active, "monitor_start"), without the timers.
class FakeCorrectionMonitor : public CorrectionMonitor {
public:
    struct Start {
        AccessibleElementRef element;
        std::int32_t pid;
        std::string insertedText;
        std::optional<std::string> appId;
        std::optional<std::string> sessionId;
    };

    void startMonitoring(AccessibleElementRef element, std::int32_t pid, const std::string& insertedText,
                         const std::optional<std::string>& appId,
                         const std::optional<std::string>& sessionId) override {
        // Must run before the new state is set, or the end record would carry the new session. Two
        // starts in a row log start, end, start and leave `stopCalls` at 2.
        stopMonitoring();
        watching_ = true;
        sessionId_ = sessionId;
        starts.push_back(Start{element, pid, insertedText, appId, sessionId});
        AppLogger::info(LogComponent::correction, "monitor_start",
                        {.sessionId = sessionId, .data = nlohmann::json{{"app", appId.value_or("unknown")}}});
    }
    void stopMonitoring() override {
        // Counts calls made without an active watch too, as well as the one inside each start.
        ++stopCalls;
        if (watching_) AppLogger::info(LogComponent::correction, "monitor_end", {.sessionId = sessionId_});
        watching_ = false;
        sessionId_.reset();
    }

    bool isWatching() const { return watching_; }

    std::vector<Start> starts;
    int stopCalls = 0;

private:
    bool watching_ = false;
    std::optional<std::string> sessionId_;
};

}  // namespace wistrel::test
