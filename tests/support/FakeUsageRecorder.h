/*
 * Collects usage events under a mutex and hands out copies, so a test can go through them while
 * other threads still record.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "App/UsageRecorder.h"

namespace wistrel::test {

// Keeps every usage event it is given, from any thread.
class FakeUsageRecorder : public UsageRecorder {
public:
    void record(const UsageEvent& event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    void startPeriodicFlush() override { ++periodicFlushes; }
    int periodicFlushes = 0;

    std::vector<UsageEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<UsageEvent> named(const std::string& name) const {
        std::vector<UsageEvent> out;
        // events() takes the lock itself; holding it here as well would deadlock, since std::mutex
        // is not recursive.
        for (const auto& event : events())
            if (event.event == name) out.push_back(event);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<UsageEvent> events_;
};

}  // namespace wistrel::test
