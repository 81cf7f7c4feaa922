/*
 * Puts in place the process-wide state a relay client test runs on: platform, device identity and
 * relay configuration. SetUp layers these over the log fixture, and TearDown ends with the log
 * fixture's own. The helpers read the log or change the relay configuration during a test.
 */
#include "support/net/RelayClientFixture.h"

#include <thread>

#include "Managers/DeviceIdentity.h"
#include "Platform/Linux/LinuxAppInfo.h"
#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "Services/AppLogger.h"
#include "Services/RelayConfiguration.h"

namespace wistrel::test {

void RelayClientFixture::SetUp() {
    LogFixture::SetUp();
    // Replaces three parts of the current platform and keeps the rest as LogFixture::SetUp left
    // it.
    Platform platform = Platform::current();
    platform.mainExecutor = executor;
    platform.http = std::make_shared<BeastHttpTransport>(NetworkThread::shared());
    platform.appInfo = std::make_shared<LinuxAppInfo>();
    Platform::install(std::move(platform));
    DeviceIdentity::shared().resetForTesting();
    relay = std::make_unique<FakeRelay>();
    relay->useAsRelay();
}

void RelayClientFixture::TearDown() {
    relay.reset();
    RelayConfiguration::setOverride(std::nullopt);
    DeviceIdentity::shared().resetForTesting();
    // Work still queued runs here, while the log fixture is still up.
    executor->runUntilIdle();
    LogFixture::TearDown();
}

std::vector<nlohmann::json> RelayClientFixture::waitForLog(const std::string& event,
                                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto records = logRecords(event);
        // Reads before checking the deadline, so even a zero timeout looks once; a timeout returns
        // an empty vector. The wait does not run the executor.
        if (!records.empty() || std::chrono::steady_clock::now() >= deadline) return records;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string RelayClientFixture::allLogText() const {
    std::string text;
    for (const auto& line : logLines()) text += line + "\n";
    return text;
}

void RelayClientFixture::useTimeouts(RelayTimeouts timeouts) { relay->useAsRelay(timeouts); }

void RelayClientFixture::useInvalidBaseURL() {
    RelayConfiguration::setOverride(std::nullopt);
    settings->setString(RelayConfiguration::kSettingKey, "relay.example.test/no-scheme");
}

}  // namespace wistrel::test
