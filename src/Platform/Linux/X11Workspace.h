#pragma once

#include <memory>

#include "Platform/Workspace.h"

namespace wistrel {

class X11Connection;

// The active window from the window manager's _NET_ACTIVE_WINDOW (the input
// focus without one), its _NET_WM_PID and WM_CLASS; activation through an EWMH
// _NET_ACTIVE_WINDOW request, or raise and focus without a window manager.
class X11Workspace : public Workspace {
public:
    X11Workspace();
    ~X11Workspace() override;

    std::optional<RunningApplication> frontmostApplication() override;
    bool activate(std::int32_t pid, std::uint64_t windowId) override;
    std::int32_t currentProcessId() override;

private:
    std::shared_ptr<X11Connection> x_;
};

}  // namespace wistrel
