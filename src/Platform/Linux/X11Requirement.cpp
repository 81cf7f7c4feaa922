/*
 * Checks for X11 in two steps around the creation of the application object: the first leaves an
 * open display and a flag in the object, which the second uses to close the one and undo the
 * environment change.
 */
#include "Platform/Linux/X11Requirement.h"

#include <cstdio>
#include <cstdlib>

#include <QGuiApplication>

#include <X11/Xlib.h>

namespace wistrel {

namespace {

constexpr const char* kNeeds = "Wistrel needs an X11 display (an X11 session or XWayland): ";

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so an empty DISPLAY is refused before any connection is
    // tried.
    return value && *value;
}

}  // namespace

X11Requirement::~X11Requirement() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<std::string> X11Requirement::beforeApplication() {
    if (!isSet("QT_QPA_PLATFORM")) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        platformSet_ = true;
    }
    if (!isSet("DISPLAY")) return std::string(kNeeds) + "DISPLAY is not set";
    display_ = XOpenDisplay(nullptr);
    if (!display_) return std::string(kNeeds) + "cannot open display \"" + std::getenv("DISPLAY") + "\"";
    return std::nullopt;
}

std::optional<std::string> X11Requirement::afterApplication() {
    if (platformSet_) ::unsetenv("QT_QPA_PLATFORM");
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
    // Cleared so that the destructor, which covers a run that ends before this step, does not
    // close the display twice.
    display_ = nullptr;
    const QString platform = QGuiApplication::platformName();
    // A user's own QT_QPA_PLATFORM=offscreen can pass the first step and is caught here.
    if (platform == QLatin1String("xcb")) return std::nullopt;
    return std::string(kNeeds) + "Qt runs on its \"" + platform.toStdString() +
           "\" platform (unset QT_QPA_PLATFORM or set it to xcb)";
}

int X11Requirement::refuse(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return EXIT_FAILURE;
}

}  // namespace wistrel
