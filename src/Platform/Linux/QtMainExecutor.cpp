#include "Platform/Linux/QtMainExecutor.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace wistrel {

struct QtMainExecutor::State {
    std::mutex mutex;
    QPointer<QObject> context;
    std::deque<std::function<void()>> jobs;
    // The timers not fired yet, held here rather than by Qt's timers, so
    // that stop() can let go of their jobs.
    std::unordered_map<std::uint64_t, std::shared_ptr<TimerJob>> timers;
    std::uint64_t nextTimer = 0;
    bool stopped = false;

    // The context to wake, or none once stopped or gone.
    QObject* acceptingContext() { return stopped ? nullptr : context.data(); }

    // Main thread: one wake-up runs the oldest job.
    void runNext() {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex);
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }

    // The timer, no longer held here; the caller lets go of it unlocked.
    std::shared_ptr<TimerJob> takeTimer(std::uint64_t id) {
        std::lock_guard lock(mutex);
        const auto found = timers.find(id);
        if (found == timers.end()) return nullptr;
        auto timer = std::move(found->second);
        timers.erase(found);
        return timer;
    }

    // Main thread: starts the Qt timer of a registered job.
    static void arm(const std::weak_ptr<State>& weak, std::uint64_t id, int interval) {
        const auto state = weak.lock();
        if (!state) return;
        QObject* context = nullptr;
        bool cancelled = true;
        {
            std::lock_guard lock(state->mutex);
            const auto found = state->timers.find(id);
            if (found == state->timers.end()) return;
            context = state->context.data();
            cancelled = found->second->isCancelled();
        }
        if (!context || cancelled) {
            state->takeTimer(id);
            return;
        }
        QTimer::singleShot(interval, Qt::PreciseTimer, context, [weak, id] {
            const auto state = weak.lock();
            if (!state) return;
            if (const auto timer = state->takeTimer(id)) {
                if (auto job = timer->take()) job();
            }
        });
    }
};

QtMainExecutor::QtMainExecutor(QObject* context) : state_(std::make_shared<State>()) { state_->context = context; }

QtMainExecutor::~QtMainExecutor() { stop(); }

void QtMainExecutor::post(std::function<void()> job) {
    QObject* context = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        context = state_->acceptingContext();
        if (!context) return;  // the job goes with this call, unlocked
        state_->jobs.push_back(std::move(job));
    }
    // Holds the state weakly: a wake-up Qt deletes unrun frees nothing.
    QMetaObject::invokeMethod(
        context,
        [weak = std::weak_ptr<State>(state_)] {
            if (const auto state = weak.lock()) state->runNext();
        },
        Qt::QueuedConnection);
}

TimerHandle QtMainExecutor::postAfter(Duration delay, std::function<void()> job) {
    auto timer = std::make_shared<TimerJob>(std::move(job));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->acceptingContext()) {
            id = ++state_->nextTimer;
            state_->timers.emplace(id, timer);
        }
    }
    if (id == 0) {
        timer->cancel();
        return TimerHandle(timer);
    }
    // Whole milliseconds, rounded up so a job never runs early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const int interval = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 0x7fffffff));
    // Armed on the main thread, where the Qt timer lives.
    post([weak = std::weak_ptr<State>(state_), id, interval] { State::arm(weak, id, interval); });
    return TimerHandle(timer);
}

TimePoint QtMainExecutor::now() const { return std::chrono::steady_clock::now(); }

void QtMainExecutor::stop() {
    std::deque<std::function<void()>> jobs;
    std::unordered_map<std::uint64_t, std::shared_ptr<TimerJob>> timers;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        jobs.swap(state_->jobs);
        timers.swap(state_->timers);
    }
    // Unlocked: a job's destructor may post (dropped) or cancel a timer.
    for (auto& [id, timer] : timers) timer->cancel();
    timers.clear();
    jobs.clear();
}

}  // namespace wistrel
