#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace wistrel {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Cancels a job scheduled with postAfter. Copies share the job; cancelling after
// the job ran, or twice, does nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

    void cancel() {
        if (cancelled_) cancelled_->store(true);
    }
    bool isCancelled() const { return cancelled_ && cancelled_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// The loop that runs the core: the main thread in the application, virtual time
// in tests. post and postAfter may be called from any thread; jobs run one at a
// time, in order, on the executor's own thread.
class Executor {
public:
    virtual ~Executor() = default;

    virtual void post(std::function<void()> job) = 0;
    virtual TimerHandle postAfter(Duration delay, std::function<void()> job) = 0;
    // Monotonic time of this executor.
    virtual TimePoint now() const = 0;
};

}  // namespace wistrel
