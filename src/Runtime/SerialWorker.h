#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace wistrel {

// Runs jobs one at a time, in the order they were posted, on a thread of its
// own that starts with the first job and ends when none is left. post() never
// waits. The object must outlive its jobs: make it once for the process.
class SerialWorker {
public:
    void post(std::function<void()> job);

private:
    void drain();

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
};

}  // namespace wistrel
