#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wistrel {

// The application of the active window.
struct RunningApplication {
    // -1 when the window does not tell.
    std::int32_t pid = -1;
    // The window's class (WM_CLASS); none when it has none.
    std::optional<std::string> bundleIdentifier;
    std::uint64_t windowId = 0;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The desktop's windows and the applications behind them. Called on the main
// thread.
class Workspace {
public:
    virtual ~Workspace() = default;

    // The application whose window is active, or none.
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // Asks the window manager to activate `windowId` when it still exists, else
    // a window of process `pid`. False when neither exists.
    virtual bool activate(std::int32_t pid, std::uint64_t windowId) = 0;
    // The process identifier of this process.
    virtual std::int32_t currentProcessId() = 0;
};

}  // namespace wistrel
