#pragma once

#include <optional>

#include <QMargins>
#include <QWidget>

namespace wistrel::X11PanelHints {

// Whether the application's windows are X11 windows.
bool available();

// Marks a panel window that is not mapped yet to stay on every desktop and
// out of the task bar and pager.
void markFloatingPanel(WId window);

// The window manager's decorations for `window` (not mapped yet), asked for
// with _NET_REQUEST_FRAME_EXTENTS; none without a window manager that answers
// within a short wait.
std::optional<QMargins> requestFrameExtents(WId window);

// Activates the mapped `window` and gives it the input focus, with a current
// server timestamp as the user time, so focus-stealing prevention lets it.
void activateWithUserTime(WId window);

// Whether a compositing manager runs on the default screen.
bool compositorRunning();

}  // namespace wistrel::X11PanelHints
