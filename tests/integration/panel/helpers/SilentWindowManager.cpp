// A window manager for the panel tests that answers less than a real one:
// it takes the screen (the WM_S selection, SubstructureRedirect on the root)
// and names _NET_REQUEST_FRAME_EXTENTS and _NET_ACTIVE_WINDOW as supported,
// but never sets _NET_FRAME_EXTENTS and ignores every request to activate.
//   SilentWindowManager maps      maps the windows it is asked to map
//   SilentWindowManager ignores   maps nothing
#include <unistd.h>

#include <cstring>
#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

int main(int argc, char** argv) {
    const bool maps = argc > 1 && std::strcmp(argv[1], "maps") == 0;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);

    const auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
    const Window check = XCreateSimpleWindow(d, root, -1, -1, 1, 1, 0, 0, 0);
    const long pid = ::getpid();
    XChangeProperty(d, check, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    for (Window w : {root, check}) {
        XChangeProperty(d, w, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&check), 1);
    }
    const Atom supported[] = {atom("_NET_SUPPORTED"), atom("_NET_REQUEST_FRAME_EXTENTS"), atom("_NET_ACTIVE_WINDOW")};
    XChangeProperty(d, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 3);
    const std::string selection = "WM_S" + std::to_string(DefaultScreen(d));
    XSetSelectionOwner(d, atom(selection.c_str()), check, CurrentTime);
    XSync(d, False);

    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (!maps) continue;
        if (event.type == MapRequest) {
            XMapWindow(d, event.xmaprequest.window);
        } else if (event.type == ConfigureRequest) {
            const XConfigureRequestEvent& r = event.xconfigurerequest;
            XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
            XConfigureWindow(d, r.window, static_cast<unsigned int>(r.value_mask), &changes);
        }
        XFlush(d);
    }
}
