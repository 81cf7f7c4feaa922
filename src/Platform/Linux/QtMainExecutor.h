#pragma once

#include <QObject>
#include <QPointer>

#include "Runtime/Executor.h"

namespace wistrel {

// The core's executor on the Qt main event loop. Jobs posted after the loop's
// context object is gone are dropped.
class QtMainExecutor : public Executor {
public:
    // `context` lives on the main thread (normally the QCoreApplication).
    explicit QtMainExecutor(QObject* context);

    void post(std::function<void()> job) override;
    TimerHandle postAfter(Duration delay, std::function<void()> job) override;
    TimePoint now() const override;

private:
    QPointer<QObject> context_;
};

}  // namespace wistrel
