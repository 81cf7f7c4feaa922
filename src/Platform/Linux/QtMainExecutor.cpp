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
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    // Whole milliseconds, rounded up so a job never runs early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
    const int interval = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, 0x7fffffff));
    post([this, interval, cancelled, job = std::move(job)]() mutable {
        QObject* context = context_.data();
        if (!context || cancelled->load()) return;
        QTimer::singleShot(interval, Qt::PreciseTimer, context, [cancelled, job = std::move(job)] {
            if (!cancelled->load()) job();
        });
    });
    return TimerHandle(cancelled);
}

TimePoint QtMainExecutor::now() const { return std::chrono::steady_clock::now(); }

}  // namespace wistrel
