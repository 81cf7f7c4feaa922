#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
    // Starts `program` with the application's data folder in the temp folder,
    // its output going to output(), the variables `unset` taken away.
    pid_t start(const fs::path& program, const std::vector<std::string>& extraEnv = {},
                const std::vector<std::string>& unset = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            const bool dropped = std::ranges::any_of(unset, [&](const std::string& name) {
                return entry.rfind(name + "=", 0) == 0;
            });
            if (!dropped && entry.rfind("XDG_DATA_HOME=", 0) != 0) env.push_back(entry);
        }
        env.push_back("XDG_DATA_HOME=" + tempDir().string());
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        const std::string output = this->output().string();
        ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                           0600);
        ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()), 0) << path;
        ::posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    fs::path output() const { return tempDir() / "output.txt"; }
    std::string outputText() const {
        std::ifstream in(output(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path logFile() const { return tempDir() / "Wistrel" / "logs" / "wistrel.jsonl"; }

    // Waits in real time for the first log line. When none comes in time, or
    // the process ends first, the test fails with the process's output, the
    // process is gone and the line is empty.
    std::string waitForFirstLine(pid_t pid, std::chrono::seconds timeout) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            const auto lines = readLines(logFile());
            if (!lines.empty()) return lines.front();
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ADD_FAILURE() << "ended with status " << exitCode(status) << " before its first log record:\n"
                              << outputText();
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "no log record within " << timeout.count() << " s:\n" << outputText();
        return {};
    }

    static int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

    // The exit status, or -1 when the process did not end within the timeout
    // (it is then killed).
    static int waitForExit(pid_t pid, std::chrono::seconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, &status, WNOHANG) == pid) return exitCode(status);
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
        const pid_t pid = start(wistrelBinary());
        ASSERT_GT(pid, 0);
        const std::string line = waitForFirstLine(pid, std::chrono::seconds(60));
        ASSERT_FALSE(line.empty());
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
        // The run ends in order, its last record written out before the exit.
        const auto lines = readLines(logFile());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(nlohmann::json::parse(lines.back())["event"], "app_quit");
    }
}

// Off X11 (Qt on another platform, or no X display) the application says in
// one line what it needs and ends with a failure status: no signal, no core.
TEST_F(WistrelProcessTest, OffX11ItSaysItNeedsAnX11DisplayAndFails) {
    struct Case {
        const char* name;
        std::vector<std::string> set;
        std::vector<std::string> unset;
    };
    const Case cases[] = {{"the offscreen platform", {"QT_QPA_PLATFORM=offscreen"}, {}},
                          {"no DISPLAY", {}, {"DISPLAY", "QT_QPA_PLATFORM"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = start(wistrelBinary(), c.set, c.unset);
        ASSERT_GT(pid, 0);
        const int status = waitForExit(pid, std::chrono::seconds(60));
        EXPECT_GE(status, 1) << outputText();
        EXPECT_LE(status, 123) << "ended by a signal or did not end\n" << outputText();
        const auto lines = readLines(output());
        EXPECT_EQ(lines.size(), 1u) << outputText();
        EXPECT_TRUE(!lines.empty() && lines[0].starts_with("Wistrel needs an X11 display (an X11 session or XWayland)"))
            << outputText();
    }
}

// The README's first command, as a new user types it: it installs what is
// missing, builds the application (nothing to do here: the suite runs on a
// finished build) and starts it in the desktop session.
TEST_F(WistrelProcessTest, TheReadmeRunCommandBuildsAndStartsTheApplication) {
    const fs::path source = WISTREL_SOURCE_DIR;
    const fs::path build = wistrelBinary().parent_path();
    const pid_t pid = start(source / "scripts" / "run", {"WISTREL_BUILD_DIR=" + build.string()});
    ASSERT_GT(pid, 0);
    const std::string line = waitForFirstLine(pid, std::chrono::seconds(240));
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(nlohmann::json::parse(line)["event"], "app_start");
    // scripts/run hands its process to the application, which quits on the signal.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(waitForExit(pid, std::chrono::seconds(20)), 0) << outputText();
}

}  // namespace
}  // namespace wistrel
