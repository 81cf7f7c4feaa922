/*
 * Lets a plain test function wait for an engine's asynchronous start and stop, and records what
 * the engine reports. A small coroutine awaits the engine and stores its answer in a shared
 * optional, while the driver runs the executor until that optional is filled. A timeout both
 * records a test failure and returns an Error, so the calling test can continue.
 */
#include "support/EngineDriver.h"

#include <gtest/gtest.h>

namespace wistrel::test {

namespace {

// Both parameters are taken by value so that the coroutine frame owns them. If the driver gives up
// waiting, a late answer still has a valid place to go.
Task<void> awaitStart(std::shared_ptr<ASREngine> engine, std::shared_ptr<std::optional<Result<void>>> out) {
    out->emplace(co_await startEngine(std::move(engine)));
}

Task<void> awaitStop(std::shared_ptr<ASREngine> engine, std::shared_ptr<std::optional<Result<std::string>>> out) {
    out->emplace(co_await stopEngine(std::move(engine)));
}

}  // namespace

Result<void> EngineDriver::start(const std::shared_ptr<ASREngine>& engine) {
    auto out = std::make_shared<std::optional<Result<void>>>();
    spawn(executor_, awaitStart(engine, out));
    if (!executor_.runUntil([&] { return out->has_value(); })) {
        ADD_FAILURE() << "start() did not answer";
        return Error("test", 0, "start() did not answer");
    }
    // The first star follows the shared pointer and the second opens the optional, which is known
    // to be filled here.
    return **out;
}

EngineDriver::PendingStop EngineDriver::beginStop(const std::shared_ptr<ASREngine>& engine) {
    auto out = std::make_shared<std::optional<Result<std::string>>>();
    TaskHandle<> task = spawn(executor_, awaitStop(engine, out));
    return PendingStop{out, task};
}

Result<std::string> EngineDriver::finish(const PendingStop& stop, std::chrono::milliseconds timeout) {
    if (!executor_.runUntil([&] { return stop.done(); }, timeout)) {
        ADD_FAILURE() << "stop() did not answer";
        return Error("test", 0, "stop() did not answer");
    }
    return **stop.result;
}

bool EngineDriver::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        executor_.runUntilIdle();
        // Checked before the deadline, so even a zero timeout runs the waiting jobs and tests the
        // predicate once.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        executor_.waitForJob(std::chrono::milliseconds(2));
    }
}

// Replaces handlers already set on the engine. They capture this object, so it must outlive any
// callback the engine can still make.
void EngineEvents::attach(ASREngine& engine) {
    engine.onPartialResult = [this](const std::string& text) {
        std::lock_guard guard(mutex_);
        partials_.push_back(text);
    };
    engine.onFinalResult = [this](const std::string& text) {
        std::lock_guard guard(mutex_);
        finals_.push_back(text);
    };
    engine.onError = [this](const Error& error) {
        std::lock_guard guard(mutex_);
        errors_.push_back(error);
    };
}

// Returns a copy made under the lock, so a test can examine it while the engine goes on reporting.
std::vector<std::string> EngineEvents::partials() const {
    std::lock_guard guard(mutex_);
    return partials_;
}

std::vector<std::string> EngineEvents::finals() const {
    std::lock_guard guard(mutex_);
    return finals_;
}

std::vector<Error> EngineEvents::errors() const {
    std::lock_guard guard(mutex_);
    return errors_;
}

}  // namespace wistrel::test
