#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace wistrel::test {

// Ends this process with a message on stderr (and SIGABRT) when it is still
// alive `bound` after it was made: a call that blocks for good (a deadlock
// inside a library) then fails its test with the step it was in, instead of
// hanging until CTest's timeout. The bound only catches such hangs, so it is
// generous: far beyond what the guarded steps take on a loaded machine.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Names the step now running, for the message.
    void step(std::string what);

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    const std::chrono::seconds bound_;
    const std::string test_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string step_ = "no named step";
    bool done_ = false;
    std::thread thread_;
};

}  // namespace wistrel::test
