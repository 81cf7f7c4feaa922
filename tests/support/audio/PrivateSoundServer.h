#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/audio/PrivateMicrophone.h"

namespace wistrel::test {

// A PulseAudio server of this test alone, made this process's server through
// PULSE_SERVER while it lives, with a null sink whose monitor is its default
// source: stopping it (SIGSTOP) stalls no other test of the shared session.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        char pattern[] = "/tmp/wistrel-pulse.XXXXXX";
        if (!::mkdtemp(pattern)) return;
        dir_ = pattern;
        socket_ = dir_ + "/native";
        const char* saved = std::getenv("PULSE_SERVER");
        previous_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
            ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            ::setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
            // Off the session bus, where the shared server holds its name.
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            const std::string native = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
            ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--system=false", "--log-target=stderr", "--log-level=error", "-L", native.c_str(), "-L",
                     "module-null-sink sink_name=stall rate=48000", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return;
        ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (commandOutput("pactl set-default-source stall.monitor 2>/dev/null")) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    ~PrivateSoundServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (previous_) {
            ::setenv("PULSE_SERVER", previous_->c_str(), 1);
        } else {
            ::unsetenv("PULSE_SERVER");
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether the server answers.
    bool ok() const { return ready_; }
    // Stalls the server as a stopped process, and lets it go again.
    void stop() const { ::kill(pid_, SIGSTOP); }
    void resume() const { ::kill(pid_, SIGCONT); }

private:
    std::string dir_;
    std::string socket_;
    std::optional<std::string> previous_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace wistrel::test
