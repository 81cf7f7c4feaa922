#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Linux/QtMainExecutor.h"
#include "support/Watchdog.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;

class QtMainExecutorTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[8] = "test";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app = std::make_unique<QCoreApplication>(argc, argv);
    QtMainExecutor executor{app.get()};

    // Runs the event loop until `quit` is called or the real-time bound passes.
    bool runLoop(std::chrono::milliseconds bound = 30s) {
        bool timedOut = false;
        QTimer::singleShot(bound, app.get(), [&] {
            timedOut = true;
            app->quit();
        });
        app->exec();
        return !timedOut;
    }
};

// Runs its action when the job holding it is destroyed, as a job's last
// reference to a window does.
class OnDestroy {
public:
    explicit OnDestroy(std::function<void()> action) : action_(std::move(action)) {}
    ~OnDestroy() { action_(); }
    OnDestroy(const OnDestroy&) = delete;
    OnDestroy& operator=(const OnDestroy&) = delete;

private:
    std::function<void()> action_;
};

TEST_F(QtMainExecutorTest, TimersRunInDeadlineOrderAndACancelledOneNever) {
    std::vector<std::string> order;
    executor.postAfter(30ms, [&] {
        order.push_back("t30");
        app->quit();
    });
    executor.postAfter(10ms, [&] { order.push_back("t10"); });
    TimerHandle cancelled = executor.postAfter(20ms, [&] { order.push_back("t20"); });
    executor.post([&] { order.push_back("job"); });
    cancelled.cancel();
    ASSERT_TRUE(runLoop());
    EXPECT_EQ(order, (std::vector<std::string>{"job", "t10", "t30"}));
}

TEST_F(QtMainExecutorTest, ATimerLetsGoOfItsJobWhenCancelledOrRun) {
    auto cancelledState = std::make_shared<int>(1);
    auto firedState = std::make_shared<int>(2);
    const std::weak_ptr<int> cancelledWeak = cancelledState, firedWeak = firedState;
    // Cancelled both before and after the loop has armed the timer.
    TimerHandle early = executor.postAfter(1h, [state = cancelledState] {});
    early.cancel();
    TimerHandle late = executor.postAfter(1h, [state = std::move(cancelledState)] {});
    TimerHandle fired = executor.postAfter(0ms, [state = std::move(firedState)] {});
    executor.postAfter(1ms, [&] {
        late.cancel();
        app->quit();
    });
    EXPECT_FALSE(cancelledWeak.expired());
    ASSERT_TRUE(runLoop());
    EXPECT_TRUE(cancelledWeak.expired()) << "freed at the cancel, not an hour later";
    EXPECT_TRUE(firedWeak.expired());
    EXPECT_TRUE(late.isCancelled());
    EXPECT_FALSE(fired.isCancelled());
}

// What the application does once its loop has ended: every job not run, the
// timers' too, armed or not, goes at stop() on this thread, where it may post
// and delete a Qt object later; nothing posted from then on runs.
TEST_F(QtMainExecutorTest, StopDestroysThePendingJobsThereAndLaterPostsNeverRun) {
    test::Watchdog watchdog{60s};
    const auto mainThread = std::this_thread::get_id();
    bool stopping = false;
    std::vector<std::string> destroyed;
    std::vector<std::string> ran;
    auto* widget = new QObject;
    const QPointer<QObject> widgetAlive = widget;
    auto holding = [&](std::string name) {
        return std::make_shared<OnDestroy>([&, name, widget] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread) << name;
            if (stopping) destroyed.push_back(name);
            widget->deleteLater();
            executor.post([&ran, name] { ran.push_back("posted by " + name); });
        });
    };
    executor.postAfter(200ms, [&ran, held = holding("armed timer")] { ran.push_back("armed timer"); });
    executor.post([&] { app->quit(); });
    ASSERT_TRUE(runLoop());
    executor.post([&ran, held = holding("job")] { ran.push_back("job"); });
    executor.postAfter(0ms, [&ran, held = holding("timer")] { ran.push_back("timer"); });

    stopping = true;
    executor.stop();
    stopping = false;
    std::ranges::sort(destroyed);
    EXPECT_EQ(destroyed, (std::vector<std::string>{"armed timer", "job", "timer"}));

    executor.post([&] { ran.push_back("after stop"); });
    auto fromThread = std::make_shared<int>(0);
    const std::weak_ptr<int> fromThreadWeak = fromThread;
    std::thread([&, held = std::move(fromThread)]() mutable {
        executor.postAfter(0ms, [&ran, held = std::move(held)] { ran.push_back("from another thread"); });
    }).join();
    EXPECT_TRUE(fromThreadWeak.expired()) << "a post after stop keeps its job";
    // Past the armed timer's deadline; the deferred deletion is done.
    QTimer::singleShot(400ms, app.get(), [&] { app->quit(); });
    app->exec();
    EXPECT_TRUE(ran.empty()) << ran.front();
    EXPECT_FALSE(widgetAlive);
}

// Qt deletes the events still posted when the application object goes while
// it holds the lock a deleteLater or a post needs: the executor's events
// carry no job, so a job that would do either in its destructor is still
// there afterwards, and the teardown ends.
TEST_F(QtMainExecutorTest, TheApplicationObjectGoesWithJobsPendingWithoutWaitingForItsOwnLock) {
    test::Watchdog watchdog{60s};
    bool appGone = false;
    int destroyedAfter = 0;
    auto* object = new QObject;
    auto holding = [&] {
        return std::make_shared<OnDestroy>([&, object] {
            if (appGone) {
                ++destroyedAfter;
                return;
            }
            object->deleteLater();
            executor.post([] {});
        });
    };
    executor.postAfter(1h, [held = holding()] {});
    executor.post([&] { app->quit(); });
    ASSERT_TRUE(runLoop());
    executor.post([held = holding()] {});
    executor.postAfter(0ms, [held = holding()] {});
    watchdog.step("deleting the application object");
    app.reset();
    appGone = true;
    watchdog.step("stopping the executor");
    executor.stop();
    EXPECT_EQ(destroyedAfter, 3);
    delete object;
}

}  // namespace
}  // namespace wistrel
