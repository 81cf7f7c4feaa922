#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "Runtime/Executor.h"
#include "Runtime/MonotonicClock.h"

namespace wistrel::test {

// An executor in virtual time. Jobs run only inside runUntilIdle/advanceBy, on
// the calling thread; other threads may post at any time. Timers fire in
// deadline order, and jobs that are ready run before timers due at the same
// instant.
class ManualExecutor : public Executor {
public:
    ManualExecutor();
    ~ManualExecutor() override;

    void post(std::function<void()> job) override;
    TimerHandle postAfter(Duration delay, std::function<void()> job) override;
    TimePoint now() const override;

    // Runs ready jobs and timers already due until nothing is left to run now.
    // Returns how many jobs ran.
    std::size_t runUntilIdle();
    // Moves virtual time forward, firing every timer due on the way.
    void advanceBy(Duration delta);
    void advanceTo(TimePoint target);
    // Blocks (in real time) until a job is ready, e.g. one posted by another
    // thread; false when none came within the timeout.
    bool waitForJob(std::chrono::milliseconds timeout);
    // Runs jobs (waiting in real time for jobs posted by other threads) until
    // the predicate holds or the real-time timeout passes.
    template <class Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            runUntilIdle();
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !waitForJob(left)) return done();
        }
    }

    std::size_t pendingTimers() const;
    // A monotonic clock that reads this executor's virtual time.
    MonotonicClock clock() const;
    Duration elapsed() const { return now() - start_; }

private:
    bool runOneReady();
    bool runOneDueTimer();

    mutable std::mutex mutex_;
    std::condition_variable jobPosted_;
    std::deque<std::function<void()>> ready_;
    std::multimap<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<TimerJob>> timers_;
    std::uint64_t nextSeq_ = 0;
    const TimePoint start_;
    TimePoint now_;
};

}  // namespace wistrel::test
