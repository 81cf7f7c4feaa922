#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Engines/ASREngine.h"
#include "support/ManualExecutor.h"

namespace wistrel::test {

// Drives an engine's start() and stop() the way the dictation core does:
// through startEngine/stopEngine awaited by a task on a ManualExecutor.
class EngineDriver {
public:
    explicit EngineDriver(ManualExecutor& executor) : executor_(executor) {}

    // Starts and runs the executor (waiting for other threads) until start() answered.
    Result<void> start(const std::shared_ptr<ASREngine>& engine);

    struct PendingStop {
        std::shared_ptr<std::optional<Result<std::string>>> result;
        TaskHandle<> task;
        bool done() const { return result->has_value(); }
    };
    // Spawns the awaiting task; the caller runs the executor.
    PendingStop beginStop(const std::shared_ptr<ASREngine>& engine);
    // Runs the executor until the stop answered (real-time bound).
    Result<std::string> finish(const PendingStop& stop,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    Result<std::string> stop(const std::shared_ptr<ASREngine>& engine) { return finish(beginStop(engine)); }

    // Runs the executor until the predicate holds, checking it every few
    // milliseconds too (engine callbacks arrive without posting a job).
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    ManualExecutor& executor_;
};

// What an engine reported through its callbacks, from any thread.
class EngineEvents {
public:
    void attach(ASREngine& engine);

    std::vector<std::string> partials() const;
    std::vector<std::string> finals() const;
    std::vector<Error> errors() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> partials_;
    std::vector<std::string> finals_;
    std::vector<Error> errors_;
};

}  // namespace wistrel::test
