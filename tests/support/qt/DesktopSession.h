#pragma once

#include <string>

#include <QApplication>
#include <QtGlobal>

#include "support/qt/WindowManager.h"

namespace wistrel::test {

// What a desktop test suite runs on: this program's QApplication on the test's
// X server (never the offscreen platform another suite of the program may have
// asked for) and icewm managing the screen. Make it in SetUpTestSuite and
// delete it in TearDownTestSuite; the window manager goes before the
// application.
class DesktopSession {
public:
    explicit DesktopSession(const char* programName)
        : name_(programName), argv_{name_.data(), nullptr}, application_(argc_, argv_) {
        windowManagerStarted_ = windowManager_.start();
    }

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    QApplication* application() { return &application_; }
    // Whether icewm came up and manages the screen.
    bool windowManagerStarted() const { return windowManagerStarted_; }

private:
    // Before the application: Qt then takes the X server at $DISPLAY.
    [[maybe_unused]] bool platformFromDisplay_ = qunsetenv("QT_QPA_PLATFORM");
    std::string name_;
    int argc_ = 1;
    char* argv_[2];
    QApplication application_;
    WindowManager windowManager_;
    bool windowManagerStarted_ = false;
};

}  // namespace wistrel::test
