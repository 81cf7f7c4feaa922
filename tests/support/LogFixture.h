#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/Platform.h"
#include "support/TempDir.h"

namespace wistrel::test {

// A test whose log goes to its own temp folder: installs FakeAppPaths at
// tempDir()/"support" (keeping the other ports of the installed Platform) and
// resets the logger before and after each case.
class LogFixture : public TempDirFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path supportDir() const { return tempDir() / "support"; }
    std::filesystem::path logDir() const { return supportDir() / "logs"; }
    std::filesystem::path currentLogFile() const { return logDir() / "wistrel.jsonl"; }
    std::filesystem::path backupLogFile() const { return logDir() / "wistrel.1.jsonl"; }

    // Waits for the logger, then the lines of the current file as written.
    std::vector<std::string> logLines() const;
    // Waits for the logger, then the records of the current file (a line that
    // does not parse fails the test and is left out).
    std::vector<nlohmann::json> logRecords() const;
    // The records with this event name.
    std::vector<nlohmann::json> logRecords(const std::string& event) const;

private:
    Platform previous_;
};

}  // namespace wistrel::test
