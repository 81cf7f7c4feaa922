#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QProcess>

namespace wistrel::test {

// Makes the process that `process` starts end with this one: the kernel kills
// it when this process dies, however it dies (a crash, an abort, a timeout's
// kill), so no window manager or helper outlives a failed test and keeps its
// output pipe open. A child whose parent died before the request took effect
// exits at once. The kill comes when the thread that started the child ends:
// start it from a thread that lives as long as the child should (the main
// thread). Call before start().
inline void endWithThisProcess(QProcess& process) {
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        // In the forked child: async-signal-safe calls only.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    });
}

}  // namespace wistrel::test
