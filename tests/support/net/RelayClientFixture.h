#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Task.h"
#include "support/InMemoryStores.h"
#include "support/LogFixture.h"
#include "support/ManualExecutor.h"
#include "support/net/FakeRelay.h"

namespace wistrel::test {

// A relay client test: the fake relay as the relay server over real sockets,
// the real HTTP transport, in-memory stores, a ManualExecutor as the main
// executor and the log in the test's temp folder.
class RelayClientFixture : public LogFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the task on the main executor until it is done and returns its value.
    template <class T>
    T run(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto handle = spawn(*executor, std::move(task));
        EXPECT_TRUE(executor->runUntil([&] { return handle.isDone(); }, timeout)) << "task did not finish";
        return *handle.value();
    }

    // Keeps the main executor running until the predicate holds.
    template <class Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return executor->runUntil(done, timeout);
    }

    // Waits (in real time) until a record with this event is in the log.
    std::vector<nlohmann::json> waitForLog(const std::string& event,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line of the log, joined: for checks that a text never appears.
    std::string allLogText() const;

    // Scales every relay timeout (installs the fake relay anew).
    void useTimeouts(RelayTimeouts timeouts);
    // Installs a relay base URL that cannot be used.
    void useInvalidBaseURL();

    InMemoryStores stores;
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    const std::shared_ptr<InMemorySettings>& settings = stores.settings;
    const std::shared_ptr<InMemorySecretStore>& secrets = stores.secrets;
    std::unique_ptr<FakeRelay> relay;
};

}  // namespace wistrel::test
