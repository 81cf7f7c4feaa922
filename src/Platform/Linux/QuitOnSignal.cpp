/*
 * Turns termination signals into an event-loop event by way of a pipe, since a signal handler may
 * call only async-signal-safe functions such as write().
 */
#include "Platform/Linux/QuitOnSignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace wistrel {

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    // write() can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}
}  // namespace

void quitOnTerminationSignals(QCoreApplication& app) {
    if (signalPipe[0] >= 0) return;
    // Non-blocking, so a full pipe cannot stall the handler and the drain loop ends once the pipe
    // is empty.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char buffer[16];
        while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        app.quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace wistrel
