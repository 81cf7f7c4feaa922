/*
 * Runs jobs on the thread of a context object by queueing them to its event loop; a delayed job is
 * first queued there and then starts its timer.
 */
#include "Platform/Linux/QtMainExecutor.h"

#include <QMetaObject>
#include <QTimer>

namespace wistrel {

QtMainExecutor::QtMainExecutor(QObject* context) : context_(context) {}

void QtMainExecutor::post(std::function<void()> job) {
    QObject* context = context_.data();
    if (!context) return;
    QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
}

TimerHandle QtMainExecutor::postAfter(Duration delay, std::function<void()> job) {
    auto timer = std::make_shared<TimerJob>(std::move(job));
    // Whole milliseconds, rounded up so a job never runs early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    // 1.2 ms arrives here as 2; zero or negative delays become 0, and huge ones are capped at the
    // largest int, the type the timer takes.
    const int interval = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 0x7fffffff));
    post([this, interval, timer] {
        QObject* context = context_.data();
        // A job cancelled before this point starts no timer at all.
        if (!context || timer->isCancelled()) return;
        QTimer::singleShot(interval, Qt::PreciseTimer, context, [timer] {
            if (auto job = timer->take()) job();
        });
    });
    return TimerHandle(timer);
}

TimePoint QtMainExecutor::now() const { return std::chrono::steady_clock::now(); }

}  // namespace wistrel
