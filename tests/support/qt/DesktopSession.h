#pragma once

#include <optional>
#include <string>

#include <QApplication>
#include <QtGlobal>

#include "support/qt/WindowManager.h"

namespace wistrel::test {

// What a desktop test suite runs on: this program's QApplication on the test's
// X server (never the offscreen platform another suite of the program may have
// asked for) and icewm managing the screen, or no window manager at all. Make
// it in SetUpTestSuite and delete it in TearDownTestSuite; the window manager
// goes before the application.
class DesktopSession {
public:
    explicit DesktopSession(const char* programName, bool withWindowManager = true)
        : name_(programName), argv_{name_.data(), nullptr}, application_(argc_, argv_) {
        if (withWindowManager) windowManagerStarted_ = windowManager_.emplace().start();
    }

    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    QApplication* application() { return &application_; }
    // Whether icewm was asked for, came up and manages the screen.
    bool windowManagerStarted() const { return windowManagerStarted_; }

private:
    // Before the application: Qt then takes the X server at $DISPLAY.
    [[maybe_unused]] bool platformFromDisplay_ = qunsetenv("QT_QPA_PLATFORM");
    std::string name_;
    int argc_ = 1;
    char* argv_[2];
    QApplication application_;
    std::optional<WindowManager> windowManager_;
    bool windowManagerStarted_ = false;
};

}  // namespace wistrel::test
