/*
 * Sets window properties and sends root-window messages over one shared X connection, so that
 * panel windows behave as floating panels. Each function that needs the connection gives up
 * quietly without it. Panel states and the frame request belong before mapping, activation after
 * it. Calls on a caller's window run under an error trap, since X reports a bad window id as an
 * error event.
 */
#include "Views/Qt/X11PanelHints.h"

#include <string>

#include <QGuiApplication>

#include "Platform/Linux/X11Connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace wistrel::X11PanelHints {

namespace {

// Decided on the first call and kept for the process, so that call must come after QGuiApplication
// exists; otherwise the null stays.
std::shared_ptr<X11Connection> connection() {
    static const std::shared_ptr<X11Connection> x = available() ? X11Connection::open() : nullptr;
    return x;
}

// Reads the list afresh on each call, so a window manager replaced meanwhile is noticed.
bool windowManagerSupports(const X11Connection& x, const char* hint) {
    const auto supported = x.longs(x.root(), "_NET_SUPPORTED", XA_ATOM);
    if (!supported) return false;
    for (unsigned long atom : *supported) {
        if (atom == x.atom(hint)) return true;
    }
    return false;
}

// Takes at most five values, the size of data.l. {1, now, active} fills l[0] to l[2]; the zeroed
// event leaves the rest 0.
void sendToRoot(const X11Connection& x, Window window, const char* type, std::initializer_list<long> data) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(type);
    event.xclient.format = 32;
    int i = 0;
    for (long value : data) event.xclient.data.l[i++] = value;
    XSendEvent(x.display(), x.root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

// The server's current time: the time stamp of a property change of our own.
Time serverTime(const X11Connection& x) {
    static const Window probe = [&] {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        return XCreateWindow(x.display(), x.root(), -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                             CWEventMask, &attributes);
    }();
    const Atom atom = x.atom("_WISTREL_TIME");
    // Appending zero bytes changes nothing in the property but still raises PropertyNotify, which
    // carries the server time.
    XChangeProperty(x.display(), probe, atom, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event{};
    // Flushes the request and blocks until the event comes, which needs the probe's
    // PropertyChangeMask.
    XWindowEvent(x.display(), probe, PropertyChangeMask, &event);
    return event.xproperty.time;
}

}  // namespace

bool available() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

void markFloatingPanel(WId id) {
    const auto x = connection();
    if (!x) return;
    const auto window = static_cast<Window>(id);
    X11ErrorTrap trap(x->display());
    // Qt merges its own states into the ones a window already carries.
    const long states[] = {static_cast<long>(x->atom("_NET_WM_STATE_SKIP_TASKBAR")),
                           static_cast<long>(x->atom("_NET_WM_STATE_SKIP_PAGER")),
                           static_cast<long>(x->atom("_NET_WM_STATE_STICKY")),
                           static_cast<long>(x->atom("_NET_WM_STATE_ABOVE"))};
    // The window manager reads this property at mapping; a mapped window would need client
    // messages instead. Xlib takes format 32 data as an array of long, even where long has 64
    // bits.
    XChangeProperty(x->display(), window, x->atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states), 4);
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(x->display(), window, x->atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    trap.failed();  // waits for the server, so Qt's map comes after these
}

bool requestFrameExtents(WId id) {
    const auto x = connection();
    if (!x || !windowManagerSupports(*x, "_NET_REQUEST_FRAME_EXTENTS")) return false;
    X11ErrorTrap trap(x->display());
    sendToRoot(*x, static_cast<Window>(id), "_NET_REQUEST_FRAME_EXTENTS", {});
    // True says only that sending raised no error; the answer is read later with frameExtents().
    return !trap.failed();
}

std::optional<QMargins> frameExtents(WId id) {
    const auto x = connection();
    if (!x) return std::nullopt;
    X11ErrorTrap trap(x->display());
    const auto extents = x->longs(static_cast<Window>(id), "_NET_FRAME_EXTENTS", XA_CARDINAL);
    if (trap.failed() || !extents || extents->size() != 4) return std::nullopt;
    const auto& e = *extents;
    // The property lists left, right, top, bottom, but QMargins takes left, top, right, bottom: 1,
    // 2, 30, 4 becomes QMargins(1, 30, 2, 4).
    return QMargins(int(e[0]), int(e[2]), int(e[1]), int(e[3]));
}

bool isViewable(WId id) {
    const auto x = connection();
    if (!x) return false;
    X11ErrorTrap trap(x->display());
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(x->display(), static_cast<Window>(id), &attributes);
    // IsViewable also needs mapped ancestors, so a window inside a still unmapped frame gives
    // false.
    return !trap.failed() && ok && attributes.map_state == IsViewable;
}

void activateWithUserTime(WId id) {
    const auto x = connection();
    if (!x) return;
    const auto window = static_cast<Window>(id);
    const Time now = serverTime(*x);
    X11ErrorTrap trap(x->display());
    const long userTime = static_cast<long>(now);
    XChangeProperty(x->display(), window, x->atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&userTime), 1);
    if (windowManagerSupports(*x, "_NET_ACTIVE_WINDOW")) {
        const long active = static_cast<long>(x->firstLong(x->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0));
        // The 1 marks a request from a normal application; active is 0 when no window is active.
        sendToRoot(*x, window, "_NET_ACTIVE_WINDOW", {1, static_cast<long>(now), active});
    } else {
        XRaiseWindow(x->display(), window);
        // Fails on a window that is not viewable; the trap takes that error.
        XSetInputFocus(x->display(), window, RevertToParent, now);
    }
    trap.failed();
}

bool compositorRunning() {
    const auto x = connection();
    if (!x) return false;
    // A compositing manager owns the selection of its screen, _NET_WM_CM_S0 for screen 0.
    const std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x->display()));
    return XGetSelectionOwner(x->display(), x->atom(selection.c_str())) != None;
}

}  // namespace wistrel::X11PanelHints
