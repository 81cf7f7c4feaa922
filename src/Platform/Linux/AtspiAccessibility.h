#pragma once

#include <memory>

#include "Platform/Accessibility.h"
#include "Platform/Workspace.h"

namespace wistrel {

// The desktop's accessibility service through AT-SPI 2 (libatspi). A focus
// tracker follows object:state-changed:focused events, which libatspi
// dispatches on the GLib main context that the Qt main loop runs; when it has
// nothing usable a walk of the tree finds the FOCUSED element of the ACTIVE
// window. Elements of this process are never returned. Every request waits at
// most about 250 ms for a hung application, and
// less under a budget of limitRequests(). Main thread only.
class AtspiAccessibility : public Accessibility {
public:
    // `workspace` names the process of the active window: the desktop's
    // focused element belongs to it (AT-SPI's ACTIVE state lags behind the
    // window manager). Without one, any process with an ACTIVE window counts.
    explicit AtspiAccessibility(std::shared_ptr<Workspace> workspace = nullptr);
    ~AtspiAccessibility() override;

    // The AT-SPI bus is enabled (org.a11y.Status IsEnabled).
    bool isTrusted() override;
    AccessibleElementRef focusedElement(std::int32_t pid) override;
    AccessibleElementRef systemFocusedElement() override;
    // libatspi's timeout follows the budget from one request to the next.
    void limitRequests(std::optional<std::chrono::milliseconds> budget) override;

private:
    struct Tracker;
    std::unique_ptr<Tracker> tracker_;
    std::shared_ptr<Workspace> workspace_;
};

}  // namespace wistrel
