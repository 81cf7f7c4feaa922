#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Accessibility.h"

namespace wistrel {

// Watches the target field after an insertion (the correction detector).
// Main thread only.
class CorrectionMonitor {
public:
    virtual ~CorrectionMonitor() = default;

    // Replaces any monitoring in progress; returns at once.
    virtual void startMonitoring(AccessibleElementRef element, std::int32_t pid, const std::string& insertedText,
                                 const std::optional<std::string>& appId,
                                 const std::optional<std::string>& sessionId) = 0;
    // Ends the monitoring in progress; harmless when there is none.
    virtual void stopMonitoring() = 0;
};

}  // namespace wistrel
