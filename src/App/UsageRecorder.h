#pragma once

#include "Managers/EventQueue.h"

namespace wistrel {

// Stores usage events (the event queue). Synchronous, never fails towards the
// caller; callable from any thread.
class UsageRecorder {
public:
    virtual ~UsageRecorder() = default;
    virtual void record(const UsageEvent& event) = 0;
    // Uploads now and then every 300 s. Main thread.
    virtual void startPeriodicFlush() = 0;
};

}  // namespace wistrel
