/*
 * Forwards the session's start and stop of correction monitoring to a shared CorrectionDetector,
 * keeping no monitoring state of its own.
 */
#pragma once

#include <memory>

#include "App/CorrectionMonitor.h"
#include "Managers/CorrectionDetector.h"

namespace wistrel {

// The session's correction monitoring, done by a CorrectionDetector.
class DetectorCorrectionMonitor : public CorrectionMonitor {
public:
    // The detector must not be null: both forwarding calls dereference it unchecked.
    explicit DetectorCorrectionMonitor(std::shared_ptr<CorrectionDetector> detector)
        : detector_(std::move(detector)) {}

    void startMonitoring(AccessibleElementRef element, std::int32_t pid, const std::string& insertedText,
                         const std::optional<std::string>& appId,
                         const std::optional<std::string>& sessionId) override {
        // The element is taken by value, so it can be moved on to the detector.
        detector_->startMonitoring(std::move(element), pid, insertedText, appId, sessionId);
    }
    void stopMonitoring() override { detector_->stopMonitoring(); }

    // Gives access to the same detector instance, not a copy.
    const std::shared_ptr<CorrectionDetector>& detector() const { return detector_; }

private:
    const std::shared_ptr<CorrectionDetector> detector_;
};

}  // namespace wistrel
