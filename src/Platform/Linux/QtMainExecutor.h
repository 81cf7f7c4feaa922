#pragma once

#include <QObject>

#include <memory>

#include "Runtime/Executor.h"

namespace wistrel {

// The core's executor on the Qt main event loop. The jobs wait in a queue of
// its own: Qt's posted events only wake the loop and carry no job, so nothing
// a job holds is left to Qt's teardown. Jobs posted after stop(), or after the
// loop's context object is gone, are dropped.
class QtMainExecutor : public Executor {
public:
    // `context` lives on the main thread (normally the QCoreApplication).
    explicit QtMainExecutor(QObject* context);
    ~QtMainExecutor() override;

    void post(std::function<void()> job) override;
    TimerHandle postAfter(Duration delay, std::function<void()> job) override;
    TimePoint now() const override;

    // Destroys every job not run yet, the timers' included, here on the
    // calling thread with no lock held; later posts are dropped. The
    // application calls it once its event loop has ended, before the
    // application object goes, so that what the jobs hold (a window, a Qt
    // object) is freed while Qt can still take it.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace wistrel
