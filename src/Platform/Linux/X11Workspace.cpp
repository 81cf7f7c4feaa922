/*
 * Finds the application in front and brings one back to the front, using window properties on the
 * X server. frontmostApplication reports a process id, class and client window; activate takes
 * such a process id and window id and looks for a window that still matches. Both prefer what the
 * window manager publishes on the root window and fall back to plain X calls. The windows belong
 * to other programs and may vanish between two calls, so the direct queries on them run under an
 * error trap.
 */
#include "Platform/Linux/X11Workspace.h"

#include <unistd.h>

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "Platform/Linux/X11Connection.h"

namespace wistrel {

namespace {

bool windowManagerSupports(const X11Connection& x, const char* hint) {
    const auto supported = x.longs(x.root(), "_NET_SUPPORTED", XA_ATOM);
    return supported && std::ranges::find(*supported, x.atom(hint)) != supported->end();
}

// Gives -1 when the window states no process id; activate searches by id only above zero, so -1
// matches nothing there.
std::int32_t windowPid(const X11Connection& x, Window window) {
    const auto pid = x.firstLong(window, "_NET_WM_PID", XA_CARDINAL);
    return pid ? static_cast<std::int32_t>(*pid) : -1;
}

std::optional<std::string> windowClass(const X11Connection& x, Window window) {
    X11ErrorTrap trap(x.display());
    XClassHint hint{};
    if (!XGetClassHint(x.display(), window, &hint) || trap.failed()) return std::nullopt;
    std::optional<std::string> out;
    if (hint.res_class && *hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return out;
}

// The top-level client window holding `window`: itself or the nearest
// ancestor that carries WM_CLASS.
Window clientWindowOf(const X11Connection& x, Window window) {
    Display* d = x.display();
    // The focus can sit in a nested child, so this climbs from it; reaching the root gives None.
    // The depth limit bounds the server round trips.
    for (int depth = 0; window != None && window != x.root() && depth < 32; ++depth) {
        if (windowClass(x, window)) return window;
        X11ErrorTrap trap(d);
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status ok = XQueryTree(d, window, &root, &parent, &children, &count);
        if (children) XFree(children);
        if (!ok || trap.failed()) return None;
        window = parent;
    }
    return None;
}

// Viewable means mapped along with all its ancestors. XSetInputFocus fails with BadMatch on any
// other window.
bool isViewable(const X11Connection& x, Window window) {
    X11ErrorTrap trap(x.display());
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(x.display(), window, &attributes);
    return ok && !trap.failed() && attributes.map_state == IsViewable;
}

// Client windows: the window manager's list, or the mapped children of the
// root and their children (without a window manager, or under one that
// reparents but keeps no list).
std::vector<Window> clientWindows(const X11Connection& x) {
    if (auto list = x.longs(x.root(), "_NET_CLIENT_LIST", XA_WINDOW)) return {list->begin(), list->end()};
    std::vector<Window> out;
    Display* d = x.display();
    X11ErrorTrap trap(d);
    Window root = None;
    Window parent = None;
    Window* top = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, x.root(), &root, &parent, &top, &count) && top) {
        for (unsigned int i = 0; i < count; ++i) {
            // Frames and their children both go in, whatever their map state; activate filters
            // them by visibility and class.
            out.push_back(top[i]);
            Window* inner = nullptr;
            unsigned int innerCount = 0;
            if (XQueryTree(d, top[i], &root, &parent, &inner, &innerCount) && inner) {
                out.insert(out.end(), inner, inner + innerCount);
                XFree(inner);
            }
        }
        XFree(top);
    }
    return out;
}

}  // namespace

X11Workspace::X11Workspace() : x_(X11Connection::open()) {}

X11Workspace::~X11Workspace() = default;

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    if (!x_) return std::nullopt;
    Window active = None;
    if (auto managed = x_->firstLong(x_->root(), "_NET_ACTIVE_WINDOW", XA_WINDOW)) active = *managed;
    if (active == None) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x_->display(), &focus, &revert);
        // PointerRoot means that the focus follows the pointer, so no single window holds it.
        if (focus == None || focus == PointerRoot) return std::nullopt;
        active = clientWindowOf(*x_, focus);
    }
    if (active == None) return std::nullopt;
    return RunningApplication{windowPid(*x_, active), windowClass(*x_, active), active};
}

bool X11Workspace::activate(std::int32_t pid, std::uint64_t windowId) {
    if (!x_) return false;
    const std::vector<Window> clients = clientWindows(*x_);
    Window target = None;
    // The window id is tried first, as a process may have several windows. It must be in the
    // current list, because the window may have closed since.
    if (windowId != 0 && std::ranges::find(clients, static_cast<Window>(windowId)) != clients.end() &&
        isViewable(*x_, windowId)) {
        target = windowId;
    }
    for (Window w : clients) {
        // With no usable pid, as with the -1 from windowPid, only the window id can select a
        // target.
        if (target != None || pid <= 0) break;
        if (windowPid(*x_, w) == pid && isViewable(*x_, w) && windowClass(*x_, w)) target = w;
    }
    if (target == None) return false;

    const bool managed = windowManagerSupports(*x_, "_NET_ACTIVE_WINDOW");
    Display* d = x_->display();
    X11ErrorTrap trap(d);
    if (managed) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = x_->atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // a request from a pager: focus-stealing prevention lets it through
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with the substructure masks, since that is where a window manager
        // listens; the target is named inside the event.
        XSendEvent(d, x_->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(d, target);
        XSetInputFocus(d, target, RevertToParent, CurrentTime);
    }
    // True means no X error was seen; a window manager may still ignore the request.
    return !trap.failed();
}

std::int32_t X11Workspace::currentProcessId() { return static_cast<std::int32_t>(::getpid()); }

}  // namespace wistrel
