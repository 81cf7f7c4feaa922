#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Property.h"
#include "Runtime/Result.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::ManualExecutor;

TEST(ManualExecutor, TimersFireInDeadlineOrderAndReadyJobsFirst) {
    ManualExecutor executor;
    std::vector<std::string> order;
    executor.postAfter(30ms, [&] { order.push_back("t30"); });
    executor.postAfter(10ms, [&] {
        order.push_back("t10");
        executor.post([&] { order.push_back("job posted by t10"); });
        executor.postAfter(0ms, [&] { order.push_back("t10+0"); });
    });
    executor.postAfter(10ms, [&] { order.push_back("t10 second"); });
    auto cancelled = executor.postAfter(20ms, [&] { order.push_back("t20"); });
    cancelled.cancel();

    executor.advanceBy(5ms);
    EXPECT_TRUE(order.empty());
    executor.advanceBy(25ms);
    EXPECT_EQ(order, (std::vector<std::string>{"t10", "job posted by t10", "t10 second", "t10+0", "t30"}));
    EXPECT_EQ(executor.elapsed(), 30ms);
}

TEST(ManualExecutor, ATimerLetsGoOfItsJobWhenCancelledOrRun) {
    ManualExecutor executor;
    auto cancelledState = std::make_shared<int>(1);
    auto firedState = std::make_shared<int>(2);
    const std::weak_ptr<int> cancelledWeak = cancelledState, firedWeak = firedState;
    TimerHandle cancelled = executor.postAfter(1h, [state = std::move(cancelledState)] {});
    TimerHandle fired = executor.postAfter(1ms, [state = std::move(firedState)] {});
    cancelled.cancel();
    EXPECT_TRUE(cancelledWeak.expired()) << "freed at the cancel, not an hour later";
    EXPECT_TRUE(cancelled.isCancelled());
    EXPECT_FALSE(firedWeak.expired());
    executor.advanceBy(1ms);
    EXPECT_TRUE(firedWeak.expired());
    EXPECT_FALSE(fired.isCancelled());
    fired.cancel();  // after it ran: nothing to do
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

// A job posted from another thread may be the last thing the test waits for
// before it destroys the executor.
TEST(ManualExecutor, MayBeDestroyedAsSoonAsAJobPostedFromAnotherThreadRan) {
    for (int round = 0; round < 200; ++round) {
        auto executor = std::make_unique<ManualExecutor>();
        bool ran = false;
        std::thread poster([&] { executor->post([&] { ran = true; }); });
        ASSERT_TRUE(executor->runUntil([&] { return ran; }, 30s));
        executor.reset();
        poster.join();
    }
}

TEST(ManualExecutor, TimeSeenByAJobIsItsDeadline) {
    ManualExecutor executor;
    Duration seen{};
    executor.postAfter(250ms, [&] { seen = executor.elapsed(); });
    executor.advanceBy(1s);
    EXPECT_EQ(seen, 250ms);
    EXPECT_EQ(executor.elapsed(), 1s);
}

TEST(ManualExecutor, JobsPostedFromOtherThreadsAreCollected) {
    ManualExecutor executor;
    std::atomic<int> posted{0};
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                executor.post([&] { ++ran; });
                ++posted;
            }
        });
    }
    for (auto& t : threads) t.join();
    executor.runUntilIdle();
    EXPECT_EQ(ran, 1000);
}

TEST(Property, NotifiesAfterEveryStoreAlsoOfAnEqualValue) {
    Property<int> value(1);
    std::vector<int> seen;
    auto subscription = value.observe([&](const int& v) {
        EXPECT_EQ(v, value.get()) << "observers see the stored value";
        seen.push_back(v);
    });
    value.set(2);
    value.set(2);
    value = 3;
    EXPECT_EQ(seen, (std::vector<int>{2, 2, 3}));
    subscription.reset();
    value.set(4);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(Property, AnObserverMayUnsubscribeAnotherWhileNotified) {
    Property<std::string> value;
    int first = 0, second = 0;
    Subscription b;
    auto a = value.observe([&](const std::string&) {
        ++first;
        b.reset();
    });
    b = value.observe([&](const std::string&) { ++second; });
    value.set("x");
    value.set("y");
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 0);
}

TEST(Result, HoldsAValueOrAnError) {
    Result<int> good = 5;
    Result<int> bad = Error("test", 3, "It failed.");
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.value(), 5);
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().description(), "It failed.");
    EXPECT_EQ(bad.valueOr(9), 9);
    Result<void> done;
    EXPECT_TRUE(done.ok());
    Result<void> cancelled = Error::cancelled();
    EXPECT_TRUE(cancelled.error().isCancelled());
}

}  // namespace
}  // namespace wistrel
