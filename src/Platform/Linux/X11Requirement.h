#pragma once

#include <optional>
#include <string>

namespace wistrel {

// The application runs on X11 only (the hotkey grab, XTest, window
// activation): Qt on its xcb platform (XWayland in a Wayland session) and an
// X display that opens. Each check gives the line that tells the user why
// not, or nothing when the requirement holds. Main thread, before and after
// the application object is made.
class X11Requirement {
public:
    X11Requirement() = default;
    ~X11Requirement();
    X11Requirement(const X11Requirement&) = delete;
    X11Requirement& operator=(const X11Requirement&) = delete;

    // Asks Qt for xcb unless the user set QT_QPA_PLATFORM, and opens the
    // display, held until afterApplication() so the server has a client
    // while Qt connects.
    std::optional<std::string> beforeApplication();
    // Whether Qt runs on xcb; the environment is given back as it was, for
    // the programs the application starts.
    std::optional<std::string> afterApplication();

    // Writes the line on stderr; the exit status to end with.
    static int refuse(const std::string& line);

private:
    void* display_ = nullptr;
    bool platformSet_ = false;
};

}  // namespace wistrel
