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

// Asks the window manager for the decorations of `window` (not mapped yet)
// with _NET_REQUEST_FRAME_EXTENTS, without waiting: its answer is the
// window's _NET_FRAME_EXTENTS. False without a window manager that takes it.
bool requestFrameExtents(WId window);

// The window's _NET_FRAME_EXTENTS as they are now; none before the window
// manager set them.
std::optional<QMargins> frameExtents(WId window);

// Whether the window manager has mapped `window`.
bool isViewable(WId window);

// Activates the mapped `window` and gives it the input focus, with a current
// server timestamp as the user time, so focus-stealing prevention lets it.
void activateWithUserTime(WId window);

// Whether a compositing manager runs on the default screen.
bool compositorRunning();

}  // namespace wistrel::X11PanelHints
