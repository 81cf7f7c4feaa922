/*
 * Holds ready jobs in a queue and timers in a map sorted by deadline, both under one mutex, and
 * runs them on the thread that calls runUntilIdle or advanceTo. Virtual time moves only in
 * advanceTo, which goes from deadline to deadline. Jobs run with the mutex released, so they may
 * post more work or read the clock.
 */
#include "support/ManualExecutor.h"

namespace wistrel::test {

ManualExecutor::ManualExecutor() : start_(TimePoint(std::chrono::hours(100))), now_(start_) {}

ManualExecutor::~ManualExecutor() = default;

void ManualExecutor::post(std::function<void()> job) {
    // Notified under the lock: once the lock is released the test's thread may
    // run the job and destroy this executor.
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(job));
    jobPosted_.notify_all();
}

TimerHandle ManualExecutor::postAfter(Duration delay, std::function<void()> job) {
    auto timer = std::make_shared<TimerJob>(std::move(job));
    {
        std::lock_guard lock(mutex_);
        // A delay of zero or less is due at once, but still waits for the next run.
        const auto deadline = now_ + (delay.count() > 0 ? delay : Duration::zero());
        // The sequence number makes timers with equal deadlines fire in the order they were
        // posted.
        timers_.emplace(std::make_pair(deadline, nextSeq_++), timer);
        jobPosted_.notify_all();
    }
    return TimerHandle(timer);
}

TimePoint ManualExecutor::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualExecutor::runOneReady() {
    std::function<void()> job;
    {
        std::lock_guard lock(mutex_);
        if (ready_.empty()) return false;
        job = std::move(ready_.front());
        ready_.pop_front();
    }
    job();
    return true;
}

bool ManualExecutor::runOneDueTimer() {
    std::shared_ptr<TimerJob> timer;
    {
        std::lock_guard lock(mutex_);
        auto it = timers_.begin();
        if (it == timers_.end() || it->first.first > now_) return false;
        timer = std::move(it->second);
        timers_.erase(it);
    }
    // Returns true even if there was no job to take, so that runUntilIdle goes on to the next
    // timer; its count includes such timers.
    if (auto job = timer->take()) job();
    return true;
}

std::size_t ManualExecutor::runUntilIdle() {
    std::size_t ran = 0;
    for (;;) {
        if (runOneReady()) {
            ++ran;
            continue;
        }
        if (runOneDueTimer()) {
            ++ran;
            continue;
        }
        return ran;
    }
}

// With timers at 10 and 30 ms and a target of 20, time goes to 10, the first fires, and time ends
// at 20. If that job posts a timer 5 ms ahead, it fires at 15 on the same call. A target in the
// past never moves time back.
void ManualExecutor::advanceTo(TimePoint target) {
    for (;;) {
        runUntilIdle();
        std::unique_lock lock(mutex_);
        auto it = timers_.begin();
        if (it == timers_.end() || it->first.first > target) break;
        if (it->first.first > now_) now_ = it->first.first;
    }
    {
        std::lock_guard lock(mutex_);
        if (target > now_) now_ = target;
    }
    runUntilIdle();
}

void ManualExecutor::advanceBy(Duration delta) { advanceTo(now() + delta); }

bool ManualExecutor::waitForJob(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Virtual time stands still during the wait, so a timer ends it only if it is already due.
    return jobPosted_.wait_for(lock, timeout, [this] {
        if (!ready_.empty()) return true;
        auto it = timers_.begin();
        return it != timers_.end() && it->first.first <= now_;
    });
}

std::size_t ManualExecutor::pendingTimers() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [key, timer] : timers_) {
        // A cancelled timer stays in the map until its deadline is reached, so it has to be left
        // out here.
        if (!timer->isCancelled()) ++count;
    }
    return count;
}

MonotonicClock ManualExecutor::clock() const {
    // Captures this, so the clock must not outlive the executor.
    return [this] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count());
    };
}

}  // namespace wistrel::test
