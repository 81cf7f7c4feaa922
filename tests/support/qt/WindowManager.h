#pragma once

#include <QProcess>

#include "Platform/Linux/X11Connection.h"
#include "support/qt/TargetWindow.h"
#include "support/x11/WindowManagerTraces.h"

namespace wistrel::test {

// icewm on the test's X server (a window manager with a system tray), started
// for as long as this object lives.
class WindowManager {
public:
    // Whether it runs and announced itself on the root window.
    bool start() {
        process_.setProgram("icewm");
        process_.setArguments({"--replace"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        auto x = X11Connection::open();
        if (!x) return false;
        return pumpUntil([&] { return x->firstLong(x->root(), "_NET_SUPPORTING_WM_CHECK", 33).has_value(); },
                         10000);
    }

    ~WindowManager() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
        clearWindowManagerTraces();
    }

private:
    QProcess process_;
};

}  // namespace wistrel::test
