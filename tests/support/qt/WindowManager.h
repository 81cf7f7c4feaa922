#pragma once

#include <string>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "support/qt/ChildProcess.h"
#include "support/qt/TargetWindow.h"

// Xlib's macros last: they clash with Qt's and GoogleTest's names.
#include "Platform/Linux/X11Connection.h"
#include "support/x11/WindowManagerTraces.h"

#include <X11/Xatom.h>

namespace wistrel::test {

// icewm on the test's X server (a window manager with a system tray), started
// for as long as this object lives, and ending with the test process.
class WindowManager {
public:
    explicit WindowManager(QString program = "icewm", QStringList arguments = {"--replace"})
        : program_(std::move(program)), arguments_(std::move(arguments)) {}

    // Whether it runs and manages the screen. The test X server keeps the root
    // window's properties of a window manager that ended without clearing them
    // (the same window id comes again with the next one), and a running one
    // may still be on its way out: this waits until the window manager
    // selection's owner is a window of the started process that the root names
    // as the supporting window manager.
    bool start(int timeoutMs = 20000) {
        process_.setProgram(program_);
        process_.setArguments(arguments_);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithThisProcess(process_);
        process_.start();
        if (!process_.waitForStarted(timeoutMs)) return false;
        auto x = X11Connection::open();
        if (!x) return false;
        const unsigned long pid = static_cast<unsigned long>(process_.processId());
        const std::string selection = "WM_S" + std::to_string(DefaultScreen(x->display()));
        const Atom managerSelection = x->atom(selection.c_str());
        return pumpUntil(
            [&] {
                if (process_.state() != QProcess::Running) return false;
                const Window owner = XGetSelectionOwner(x->display(), managerSelection);
                if (owner == None) return false;
                return x->firstLong(x->root(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == owner &&
                       x->firstLong(owner, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == owner &&
                       x->firstLong(owner, "_NET_WM_PID", XA_CARDINAL) == pid;
            },
            timeoutMs);
    }

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }

    ~WindowManager() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
        clearWindowManagerTraces();
    }

    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    QString program_;
    QStringList arguments_;
    QProcess process_;
};

}  // namespace wistrel::test
