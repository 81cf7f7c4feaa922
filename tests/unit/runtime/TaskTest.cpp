#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Runtime/Task.h"
#include "support/ManualExecutor.h"

namespace wistrel {
namespace {

using namespace std::chrono_literals;
using test::ManualExecutor;

Task<int> answer() { co_return 42; }

Task<int> addAfterSleep(std::vector<std::string>& trace) {
    trace.push_back("inner start");
    const auto slept = co_await sleepFor(10ms);
    trace.push_back(slept == SleepResult::elapsed ? "inner elapsed" : "inner cancelled");
    co_return (co_await answer()) + 1;
}

TEST(Task, IsLazyAndSpawnedTasksStartOnALaterTurn) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto handle = spawn(executor, [](std::vector<std::string>& t) -> Task<void> {
        t.push_back("ran");
        co_return;
    }(trace));
    EXPECT_TRUE(trace.empty());
    EXPECT_FALSE(handle.isDone());
    executor.runUntilIdle();
    EXPECT_EQ(trace, std::vector<std::string>{"ran"});
    EXPECT_TRUE(handle.isDone());
}

TEST(Task, AwaitedSubTasksRunInlineAndReturnTheirValue) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto handle = spawn(executor, addAfterSleep(trace));
    executor.runUntilIdle();
    EXPECT_EQ(trace, std::vector<std::string>{"inner start"});
    executor.advanceBy(9ms);
    EXPECT_FALSE(handle.isDone());
    executor.advanceBy(1ms);
    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(*handle.value(), 43);
    EXPECT_EQ(trace.back(), "inner elapsed");
}

TEST(Task, CancelDuringSleepResumesOnceWithCancelledOnTheExecutorNotInsideCancel) {
    ManualExecutor executor;
    int resumes = 0;
    std::optional<SleepResult> result;
    auto handle = spawn(executor, [](int& r, std::optional<SleepResult>& out) -> Task<void> {
        out = co_await sleepFor(60s);
        ++r;
    }(resumes, result));
    executor.runUntilIdle();
    ASSERT_EQ(resumes, 0);

    handle.cancel();
    EXPECT_EQ(resumes, 0) << "resumed inside cancel()";
    handle.cancel();  // a second request changes nothing
    executor.runUntilIdle();
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(result, SleepResult::cancelled);
    EXPECT_EQ(executor.elapsed(), 0s) << "a cancelled sleep does not wait for its timer";

    executor.advanceBy(61s);  // the timer's deadline passing does not resume again
    EXPECT_EQ(resumes, 1);
    EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST(Task, SleepInAnAlreadyCancelledTaskStillResumesOnALaterTurn) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto handle = spawn(executor, [](std::vector<std::string>& t) -> Task<void> {
        const auto first = co_await sleepFor(1s);
        t.push_back(first == SleepResult::cancelled ? "cancelled" : "elapsed");
        const auto second = co_await sleepFor(1s);
        t.push_back(second == SleepResult::cancelled ? "cancelled again" : "elapsed");
    }(trace));
    handle.cancel();  // before the first turn
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"cancelled", "cancelled again"}));
}

TEST(Task, SubTasksInheritTheStopToken) {
    ManualExecutor executor;
    std::optional<SleepResult> innerResult;
    bool sawStop = false;
    auto inner = [](std::optional<SleepResult>& out, bool& stop) -> Task<void> {
        out = co_await sleepFor(5s);
        stop = (co_await currentContext()).stopToken.stop_requested();
    };
    auto handle = spawn(executor, [](auto inner, std::optional<SleepResult>& out, bool& stop) -> Task<void> {
        co_await inner(out, stop);
    }(inner, innerResult, sawStop));
    executor.runUntilIdle();
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_EQ(innerResult, SleepResult::cancelled);
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(handle.isDone());
}

TEST(Task, DroppedHandleLeavesTheTaskRunning) {
    ManualExecutor executor;
    bool finished = false;
    {
        auto handle = spawn(executor, [](bool& done) -> Task<void> {
            co_await sleepFor(1s);
            done = true;
        }(finished));
    }
    executor.advanceBy(1s);
    EXPECT_TRUE(finished);
}

TEST(Task, JoinResumesTheWaiterAfterTheTaskEnds) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto worker = spawn(executor, [](std::vector<std::string>& t) -> Task<void> {
        co_await sleepFor(2s);
        t.push_back("worker");
    }(trace));
    auto waiter = spawn(executor, [](TaskHandle<void> w, std::vector<std::string>& t) -> Task<void> {
        co_await w.join();
        t.push_back("waiter");
    }(worker, trace));
    executor.advanceBy(2s);
    EXPECT_EQ(trace, (std::vector<std::string>{"worker", "waiter"}));
    EXPECT_TRUE(waiter.isDone());
}

TEST(Bridge, CompletionFromAnotherThreadResumesOnTheExecutor) {
    ManualExecutor executor;
    const auto executorThread = std::this_thread::get_id();
    std::thread::id resumedOn;
    std::optional<Result<std::string>> got;
    std::thread worker;

    auto handle = spawn(executor, [](std::thread& w, std::thread::id& on,
                                     std::optional<Result<std::string>>& out) -> Task<void> {
        out = co_await bridge<std::string>([&w](std::stop_token, Completion<std::string> done) {
            w = std::thread([done] {
                std::this_thread::sleep_for(20ms);
                done(std::string("from worker"));
                done(std::string("ignored second answer"));
            });
        });
        on = std::this_thread::get_id();
    }(worker, resumedOn, got));

    ASSERT_TRUE(executor.runUntil([&] { return handle.isDone(); }));
    worker.join();
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->ok());
    EXPECT_EQ(got->value(), "from worker");
    EXPECT_EQ(resumedOn, executorThread);
}

TEST(Bridge, SynchronousCompletionDoesNotResumeInline) {
    ManualExecutor executor;
    std::vector<std::string> trace;
    auto handle = spawn(executor, [](std::vector<std::string>& t) -> Task<void> {
        auto r = co_await bridge<void>([&t](std::stop_token, Completion<void> done) {
            done();
            t.push_back("after completion call");
        });
        t.push_back(r.ok() ? "resumed ok" : "resumed failed");
    }(trace));
    executor.runUntilIdle();
    EXPECT_EQ(trace, (std::vector<std::string>{"after completion call", "resumed ok"}));
    EXPECT_TRUE(handle.isDone());
}

TEST(Bridge, AnOperationThatDropsItsCompletionFailsInsteadOfHanging) {
    ManualExecutor executor;
    std::optional<Result<int>> got;
    auto handle = spawn(executor, [](std::optional<Result<int>>& out) -> Task<void> {
        out = co_await bridge<int>([](std::stop_token, Completion<int>) {});
    }(got));
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    ASSERT_FALSE(got->ok());
    EXPECT_EQ(got->error().code(), Error::kAbandoned);
}

TEST(Bridge, TheOperationSeesTheTasksStopToken) {
    ManualExecutor executor;
    std::optional<Result<void>> got;
    // Holds the completion until the task is cancelled.
    std::optional<std::stop_callback<std::function<void()>>> callback;
    auto handle = spawn(executor, [](std::optional<Result<void>>& out, auto& callback) -> Task<void> {
        out = co_await bridge<void>([&callback](std::stop_token token, Completion<void> done) {
            callback.emplace(token, std::function<void()>([done] { done(Error::cancelled()); }));
        });
    }(got, callback));
    executor.runUntilIdle();
    EXPECT_FALSE(handle.isDone());
    handle.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_TRUE(got->error().isCancelled());
}

}  // namespace
}  // namespace wistrel
