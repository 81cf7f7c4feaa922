/*
 * Starts a child program and returns once its exec has succeeded or failed. The path lookup, the
 * argument arrays and the output file are all prepared before the fork, because the child may not
 * allocate memory. The child's errno comes back through a pipe: end of file means the program
 * runs, bytes mean it does not. Waiting for a child that did start is left to the caller.
 */
#include "support/Spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace wistrel::test {
namespace {

std::string programPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry stands for the current folder, so the name "tool" becomes "./tool".
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The result points into the strings, which must outlive it unchanged; the closing null is the end
// mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

pid_t spawnEndingWithThisProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                 const std::string& outputFile, bool errorsToo) {
    if (argv.empty()) return -1;
    const std::string program = programPath(argv[0]);
    if (program.empty()) return -1;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    const std::vector<char*> argp = pointers(args);
    const std::vector<char*> envp = pointers(env);
    int output = -1;
    if (!outputFile.empty()) {
        output = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (output < 0) return -1;
    }
    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        if (output >= 0) ::close(output);
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only from here to the exec.
        int error = 0;
        // The kernel sends no signal for a parent that died before prctl ran, so a changed parent
        // pid catches that case.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
            error = ECHILD;
        } else if (output >= 0 && (::dup2(output, STDOUT_FILENO) < 0 ||
                                   (errorsToo && ::dup2(output, STDERR_FILENO) < 0))) {
            error = errno;
        } else {
            ::execve(program.c_str(), argp.data(), envp.data());
            error = errno;
        }
        [[maybe_unused]] const ssize_t written = ::write(status[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(status[1]);
    if (output >= 0) ::close(output);
    if (pid < 0) {
        ::close(status[0]);
        return -1;
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(status[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    // The child has exited or is about to, so it is reaped here and leaves no zombie.
    if (n > 0) {
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

}  // namespace wistrel::test
