/*
 * Points the platform's paths into the case's temp folder and reads back the log written there.
 * The readers build on one another: the event filter uses the parsed records, which use the raw
 * lines, which wait for the logger first. The platform saved in SetUp is put back in TearDown.
 */
#include "support/LogFixture.h"

#include <fstream>
#include <memory>

#include "Services/AppLogger.h"
#include "support/FakeAppPaths.h"

namespace wistrel::test {

void LogFixture::SetUp() {
    TempDirFixture::SetUp();
    // Waits for the logger before the paths change under it.
    AppLogger::flush();
    previous_ = Platform::current();
    Platform platform = previous_;
    platform.paths = std::make_shared<FakeAppPaths>(supportDir());
    Platform::install(std::move(platform));
    AppLogger::resetForTesting();
}

void LogFixture::TearDown() {
    // Must come before the paths are switched back and the temp folder goes.
    AppLogger::resetForTesting();
    Platform::install(previous_);
    TempDirFixture::TearDown();
}

std::vector<std::string> LogFixture::logLines() const {
    AppLogger::flush();
    std::vector<std::string> lines;
    std::ifstream in(currentLogFile(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> LogFixture::logRecords() const {
    std::vector<nlohmann::json> records;
    for (const auto& line : logLines()) {
        // The false turns exceptions off, so a bad line gives a discarded value.
        auto record = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(record.is_discarded()) << "log line does not parse: " << line;
        if (!record.is_discarded()) records.push_back(std::move(record));
    }
    return records;
}

std::vector<nlohmann::json> LogFixture::logRecords(const std::string& event) const {
    std::vector<nlohmann::json> matching;
    for (auto& record : logRecords())
        if (record.value("event", "") == event) matching.push_back(std::move(record));
    return matching;
}

}  // namespace wistrel::test
