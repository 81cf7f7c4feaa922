#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Runtime/Executor.h"

namespace wistrel {

class ComposePanel;
class FloatingWindowController;

// Desktop coordinates: the top-left corner of the virtual screen is (0, 0) and
// y grows downwards, in device-independent pixels.
struct PanelPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const PanelPoint&, const PanelPoint&) = default;
};

struct PanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double right() const { return x + width; }
    double bottom() const { return y + height; }
    bool contains(PanelPoint p) const { return p.x >= x && p.x < right() && p.y >= y && p.y < bottom(); }
    // Whether the two share an area; rectangles that only touch do not.
    bool intersects(const PanelRect& other) const {
        return width > 0 && height > 0 && other.width > 0 && other.height > 0 && x < other.right() &&
               other.x < right() && y < other.bottom() && other.y < bottom();
    }

    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

// One screen: its whole area and the part that panels, docks and task bars
// leave free.
struct PanelScreen {
    PanelRect frame;
    PanelRect usable;
};

// A floating panel window. Its frame includes the window manager's
// decorations. Main thread only.
class PanelWindow {
public:
    virtual ~PanelWindow() = default;

    virtual PanelRect frame() const = 0;
    // Moves and resizes the window to exactly this frame.
    virtual void setFrame(const PanelRect& frame) = 0;
    // Moves the window's top-left corner; the size stays.
    virtual void setFrameOrigin(PanelPoint origin) = 0;
    virtual double alpha() const = 0;
    virtual void setAlpha(double alpha) = 0;
    // Animates the alpha towards `alpha` over `duration`; only what the user
    // sees: the controller times the end of a fade on its own executor.
    virtual void animateAlpha(double alpha, Duration duration) = 0;
    // Shows the window above the others without activating it or taking the
    // keyboard focus.
    virtual void orderFrontRegardless() = 0;
    // Shows the window, activates it and gives it the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
    // Gives the focus to the panel's content instead of any view in it.
    virtual void focusContent() = 0;
    // Removes the panel view; the window shows nothing afterwards.
    virtual void detachContent() = 0;
    // Closes the window at once. onWillClose, when set, hears of it first.
    virtual void close() = 0;
    // The compose panel's key handling; none for a dictation panel.
    virtual ComposePanel* composePanel() = 0;

    // The window is about to close: by close() or by the user through the
    // window manager. Delivered on the main thread.
    std::function<void()> onWillClose;
};

// Makes the panels and answers what placing them needs. Main thread only.
class PanelWindows {
public:
    virtual ~PanelWindows() = default;

    // A panel that never takes the keyboard focus nor activates, showing the
    // panel view of `controller`: content 400 x 250, at least 300 x 150,
    // resizable, with a close control, above other windows, on every desktop,
    // out of the task bar, hidden until ordered front.
    virtual std::shared_ptr<PanelWindow> makeDictationPanel(std::weak_ptr<FloatingWindowController> controller) = 0;
    // The same, able to take the focus, with a ComposePanel for its keys.
    virtual std::shared_ptr<PanelWindow> makeComposePanel(std::weak_ptr<FloatingWindowController> controller) = 0;

    virtual PanelPoint pointerLocation() = 0;
    // Every screen; the first is the main one. Empty when none is known.
    virtual std::vector<PanelScreen> screens() = 0;
    // Sends the visible windows of the application's settings window behind
    // the others, leaving `except` alone.
    virtual void orderSettingsWindowsBack(const PanelWindow& except) = 0;
    // Activates the window `windowId` when it still exists, else a window of
    // process `pid`; nothing when neither runs.
    virtual void activateTarget(std::int32_t pid, std::uint64_t windowId) = 0;
};

}  // namespace wistrel
