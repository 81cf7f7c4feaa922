#pragma once

#include <cstring>

#include <X11/Xlib.h>

namespace wistrel::test {

// A window manager leaves its root-window properties behind when it ends
// (_NET_SUPPORTED, a dangling _NET_SUPPORTING_WM_CHECK, _NET_WORKAREA, ...), and
// the test X server keeps them for the rest of the run. Clients that read them
// believe a window manager still runs. Call once the window manager has exited.
inline void clearWindowManagerTraces() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    int count = 0;
    if (Atom* atoms = XListProperties(display, root, &count)) {
        for (int i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            if (!name) continue;
            for (const char* prefix : {"_NET_", "_WIN_", "ICEWM_", "WM_ICON_SIZE"}) {
                if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
                    XDeleteProperty(display, root, atoms[i]);
                    break;
                }
            }
            XFree(name);
        }
        XFree(atoms);
    }
    XSync(display, False);
    XCloseDisplay(display);
}

}  // namespace wistrel::test
