#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace wistrel {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// The job of one postAfter, shared by the executor that fires it and the
// handles that may cancel it. Cancelling lets go of the job at once, so what
// it holds is freed then, not when its deadline passes.
class TimerJob {
public:
    explicit TimerJob(std::function<void()> job) : job_(std::move(job)) {}

    // The job for the executor to run at the deadline: empty once cancelled
    // or taken before.
    std::function<void()> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(job_, nullptr);
    }
    void cancel() {
        std::function<void()> dropped;
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
            dropped = std::exchange(job_, nullptr);
        }
        // Destroyed unlocked: what the job held may cancel this timer again.
    }
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    std::function<void()> job_;
    bool cancelled_ = false;
};

// Cancels a job scheduled with postAfter. Copies share the job; cancelling after
// the job ran, or twice, does nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerJob> job) : job_(std::move(job)) {}

    void cancel() {
        if (job_) job_->cancel();
    }
    bool isCancelled() const { return job_ && job_->isCancelled(); }

private:
    std::shared_ptr<TimerJob> job_;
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
