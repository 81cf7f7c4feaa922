#pragma once

#include <memory>

#include "App/UsageRecorder.h"

namespace wistrel {

// The session's usage events, stored in the event queue (the shared one
// unless a queue is given).
class EventQueueRecorder : public UsageRecorder {
public:
    explicit EventQueueRecorder(std::shared_ptr<EventQueue> queue = nullptr) : queue_(std::move(queue)) {}
    void record(const UsageEvent& event) override;
    void startPeriodicFlush() override;

private:
    std::shared_ptr<EventQueue> queue_;
};

}  // namespace wistrel
