#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace wistrel::test {

// Stops a process (SIGSTOP) while this object lives or until resume(). A
// watcher shell that waits for the end of a pipe only this process holds
// resumes it too, so it goes on even when the test process dies mid-stop.
class StoppedProcess {
public:
    explicit StoppedProcess(pid_t pid) : pid_(pid) {
        watcher_ = ::popen(("cat >/dev/null; kill -CONT " + std::to_string(pid)).c_str(), "we");
        stopped_ = watcher_ && pid_ > 0 && ::kill(pid_, SIGSTOP) == 0 && waitForState('T');
    }

    ~StoppedProcess() { resume(); }

    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;

    // Whether the process is stopped (it was, and has not been resumed).
    bool stopped() const { return stopped_; }

    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        stopped_ = false;
        if (watcher_) ::pclose(watcher_);
        watcher_ = nullptr;
    }

private:
    // Waits until /proc shows the process in that state.
    bool waitForState(char wanted) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
            const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == wanted) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    pid_t pid_;
    FILE* watcher_ = nullptr;
    bool stopped_ = false;
};

}  // namespace wistrel::test
