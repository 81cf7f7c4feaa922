/*
 * Checks that QtMainExecutor runs posted jobs and timers on a real Qt event loop, and when it
 * frees them. Tests post first and then enter the loop, which one of the jobs has to quit.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Linux/QtMainExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

class QtMainExecutorTest : public ::testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // outlive it. The executor comes last because it is built on the application.
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QtMainExecutor executor{&app};

    // Runs the event loop until `quit` is called or the real-time bound passes.
    bool runLoop(std::chrono::milliseconds bound = 30s) {
        bool timedOut = false;
        QTimer::singleShot(bound, &app, [&] {
            timedOut = true;
            app.quit();
        });
        app.exec();
        return !timedOut;
    }
};

// The timers are posted out of order, so the order seen must come from their deadlines; the plain
// job precedes them.
TEST_F(QtMainExecutorTest, TimersRunInDeadlineOrderAndACancelledOneNever) {
    std::vector<std::string> order;
    executor.postAfter(30ms, [&] {
        order.push_back("t30");
        app.quit();
    });
    executor.postAfter(10ms, [&] { order.push_back("t10"); });
    TimerHandle cancelled = executor.postAfter(20ms, [&] { order.push_back("t20"); });
    executor.post([&] { order.push_back("job"); });
    cancelled.cancel();
    ASSERT_TRUE(runLoop());
    EXPECT_EQ(order, (std::vector<std::string>{"job", "t10", "t30"}));
}

// Watches through weak pointers whether the executor still holds what a job captured.
TEST_F(QtMainExecutorTest, ATimerLetsGoOfItsJobWhenCancelledOrRun) {
    auto cancelledState = std::make_shared<int>(1);
    auto firedState = std::make_shared<int>(2);
    const std::weak_ptr<int> cancelledWeak = cancelledState, firedWeak = firedState;
    // Cancelled both before and after the loop has armed the timer.
    TimerHandle early = executor.postAfter(1h, [state = cancelledState] {});
    early.cancel();
    // Moved, not copied, so that the jobs are the last owners.
    TimerHandle late = executor.postAfter(1h, [state = std::move(cancelledState)] {});
    TimerHandle fired = executor.postAfter(0ms, [state = std::move(firedState)] {});
    executor.postAfter(1ms, [&] {
        late.cancel();
        app.quit();
    });
    // The first job is cancelled, but the second still owns the state.
    EXPECT_FALSE(cancelledWeak.expired());
    ASSERT_TRUE(runLoop());
    EXPECT_TRUE(cancelledWeak.expired()) << "freed at the cancel, not an hour later";
    EXPECT_TRUE(firedWeak.expired());
    EXPECT_TRUE(late.isCancelled());
    EXPECT_FALSE(fired.isCancelled());
}

}  // namespace
}  // namespace wistrel
