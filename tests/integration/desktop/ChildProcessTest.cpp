// A desktop test that dies (a crash, an abort, a timeout's kill) takes the
// window manager and the helper windows it started with it, so a reader of
// its output (CTest) sees the end of it instead of waiting on the children.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "ProcessState.h"
#include "support/Spawn.h"
#include "support/Watchdog.h"
#include "support/qt/TargetWindow.h"
#include "support/qt/WindowManager.h"

extern char** environ;

namespace wistrel::test {
namespace {

using namespace std::chrono_literals;

// A process started from this program with it set runs the named child
// instead of the tests.
constexpr const char* kChildVariable = "WISTREL_ABANDONING_CHILD";

void report(const char* what, std::int32_t pid) {
    std::printf("%s %d\n", what, static_cast<int>(pid));
    std::fflush(stdout);
}

// Starts a program, or the window manager and perhaps a target window,
// through the test support, reports their pids, and dies without ending them:
// by abort(), or by the watchdog while the main thread is blocked.
[[noreturn]] void runAbandoningChild(const std::string& mode) {
    static int argc = 1;
    static char name[] = "integration_desktop_child";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);  // its abort is expected: no core file
    if (mode == "spawned program") {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
        const pid_t pid = spawnEndingWithThisProcess({"sleep", "600"}, environment);
        if (pid <= 0) std::_Exit(3);
        report("started", pid);
        std::abort();
    }
    auto* windowManager = new WindowManager;
    if (!windowManager->start()) std::_Exit(3);
    report("started", windowManager->pid());
    if (mode == "window manager") std::abort();
    if (mode == "stopped target window") {
        // A helper that no longer reads its stdin, as one stuck in a deadlock
        // with the test: it does not notice the end of its input.
        auto* window = new TargetWindow(QString(WISTREL_TEST_HELPER_DIR) + "/InsertionTargetWindow");
        if (!window->start()) std::_Exit(3);
        ::kill(window->pid(), SIGSTOP);
        report("started", window->pid());
        new Watchdog(1s);
        for (;;) ::pause();  // a call that never returns
    }
    std::_Exit(2);
}

class AbandoningChildEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* mode = std::getenv(kChildVariable)) runAbandoningChild(mode);
    }
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new AbandoningChildEnvironment);

struct Ended {
    std::string output;
    bool endOfFile = false;
    int status = 0;
    pid_t pid = -1;
};

// Runs this program as the child `mode` with its stdout and stderr on one
// pipe, reads the pipe as CTest does, until its end or `bound`, and reaps it.
Ended runChild(const std::string& mode, std::chrono::seconds bound) {
    Ended ended;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return ended;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<std::string> environment{std::string(kChildVariable) + "=" + mode};
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (auto& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=ChildProcessTest.*";
    char* argv[] = {program.data(), filter.data(), nullptr};
    const int spawned = ::posix_spawn(&ended.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        ended.pid = -1;
        return ended;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fds[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n == 0) {
            ended.endOfFile = true;
            break;
        }
        if (n > 0) ended.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    // The child itself ends within the bound in any case; make sure of it.
    for (int i = 0; i < 200 && ::waitpid(ended.pid, &ended.status, WNOHANG) == 0; ++i) {
        if (i == 100) ::kill(ended.pid, SIGKILL);
        std::this_thread::sleep_for(50ms);
    }
    return ended;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(ChildProcessTest, WhatADesktopTestStartedEndsWithItsProcess) {
    struct Case {
        const char* mode;
        std::vector<std::string> programs;  // the process names of what it starts
        const char* message;                // what the dying child wrote
    };
    for (const Case& test : {
             Case{"spawned program", {"sleep"}, ""},
             Case{"window manager", {"icewm"}, ""},
             Case{"stopped target window", {"icewm", "InsertionTarget"},
                  "still running 1 s after it began, in no named step: a call blocked"},
         }) {
        SCOPED_TRACE(test.mode);
        const Ended ended = runChild(test.mode, 60s);
        std::vector<pid_t> children;
        const std::regex started("started ([0-9]+)");
        for (auto it = std::sregex_iterator(ended.output.begin(), ended.output.end(), started);
             it != std::sregex_iterator(); ++it) {
            children.push_back(static_cast<pid_t>(std::stol((*it)[1])));
        }
        EXPECT_TRUE(ended.endOfFile) << "its output stayed open; it wrote:\n" << ended.output;
        EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == SIGABRT) << ended.output;
        EXPECT_NE(ended.output.find(test.message), std::string::npos) << ended.output;
        EXPECT_EQ(children.size(), test.programs.size()) << "the child did not start everything:\n" << ended.output;
        for (std::size_t i = 0; i < std::min(children.size(), test.programs.size()); ++i) {
            const pid_t child = children[i];
            EXPECT_TRUE(waitUntil([&] { return processEnded(child); }, 20s)) << test.programs[i] << " outlived the test";
            if (!processEnded(child) && processName(child) == test.programs[i]) {
                ::kill(child, SIGKILL);  // a failure's leftover
                waitUntil([&] { return processEnded(child); }, 20s);
            }
        }
        clearWindowManagerTraces();
    }
}

}  // namespace
}  // namespace wistrel::test
