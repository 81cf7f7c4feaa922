#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TempDir.h"

extern char** environ;

namespace wistrel {
namespace {

namespace fs = std::filesystem;

// The application binary, built next to this test.
fs::path wistrelBinary() { return fs::read_symlink("/proc/self/exe").parent_path() / "wistrel"; }

std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class WistrelProcessTest : public test::TempDirFixture {
protected:
    // Starts the application with its data folder in the temp folder.
    pid_t start() {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
        env.push_back("XDG_DATA_HOME=" + tempDir().string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = wistrelBinary().string();
        char* argv[] = {binary.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, envp.data()), 0) << binary;
        return pid;
    }

    fs::path logFile() const { return tempDir() / "Wistrel" / "logs" / "wistrel.jsonl"; }

    // Waits in real time for the first log line; empty when none came.
    std::string waitForFirstLine(std::chrono::seconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            const auto lines = readLines(logFile());
            if (!lines.empty()) return lines.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return {};
    }

    // The exit status, or -1 when the process did not end within the timeout
    // (it is then killed).
    static int waitForExit(pid_t pid, std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
};

TEST_F(WistrelProcessTest, StartsWritesItsRecordAndQuitsCleanlyOnSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        fs::remove_all(tempDir() / "Wistrel");
        const pid_t pid = start();
        ASSERT_GT(pid, 0);
        const std::string line = waitForFirstLine(std::chrono::seconds(20));
        ASSERT_FALSE(line.empty()) << "no log record from " << wistrelBinary();
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["component"], "ui");
        EXPECT_EQ(record["event"], "app_start");
        EXPECT_EQ(record["level"], "info");
        EXPECT_EQ(record["data"], nlohmann::json({{"version", WISTREL_VERSION}}));

        // Still running its event loop until asked to quit.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
        ASSERT_EQ(::kill(pid, signal), 0);
        EXPECT_EQ(waitForExit(pid, std::chrono::seconds(20)), 0);
        EXPECT_EQ(readLines(logFile()).size(), 1u);
    }
}

}  // namespace
}  // namespace wistrel
