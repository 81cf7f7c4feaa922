#include "Platform/Linux/X11Connection.h"

#include <map>
#include <mutex>

#include <X11/Xatom.h>

namespace wistrel {

namespace {

// The displays with a trap, and whether a request on each failed. Xlib has one
// error handler for the process: traps on connections of other threads share
// it, and errors on a display without a trap go to the handler it replaced.
std::mutex trapMutex;
std::map<Display*, bool> trappedDisplays;
int (*outerHandler)(Display*, XErrorEvent*) = nullptr;

int recordError(Display* display, XErrorEvent* error) {
    int (*outer)(Display*, XErrorEvent*) = nullptr;
    {
        const std::lock_guard lock(trapMutex);
        if (const auto it = trappedDisplays.find(display); it != trappedDisplays.end()) {
            it->second = true;
            return 0;
        }
        outer = outerHandler;
    }
    return outer ? outer(display, error) : 0;
}

}  // namespace

std::shared_ptr<X11Connection> X11Connection::open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return nullptr;
    return std::shared_ptr<X11Connection>(new X11Connection(display));
}

X11Connection::~X11Connection() { XCloseDisplay(display_); }

Atom X11Connection::atom(const char* name) const { return XInternAtom(display_, name, False); }

std::optional<std::vector<unsigned long>> X11Connection::longs(Window window, const char* property,
                                                                Atom type) const {
    X11ErrorTrap trap(display_);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // At most 4096 items are read; a longer property is cut there.
    const int status = XGetWindowProperty(display_, window, atom(property), 0, 4096, False, type, &actualType,
                                          &format, &count, &remaining, &data);
    std::optional<std::vector<unsigned long>> out;
    if (status == Success && !trap.failed() && data && actualType == type && format == 32) {
        // Format-32 items come as longs whatever the width of long.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.emplace(items, items + count);
    }
    // Xlib can allocate a buffer even when the type does not match, so it is freed outside the
    // check.
    if (data) XFree(data);
    return out;
}

std::optional<unsigned long> X11Connection::firstLong(Window window, const char* property, Atom type) const {
    auto items = longs(window, property, type);
    if (!items || items->empty()) return std::nullopt;
    return items->front();
}

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    const std::lock_guard lock(trapMutex);
    if (trappedDisplays.empty()) outerHandler = XSetErrorHandler(recordError);
    trappedDisplays[display_] = false;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    const std::lock_guard lock(trapMutex);
    trappedDisplays.erase(display_);
    if (trappedDisplays.empty()) XSetErrorHandler(outerHandler);
}

bool X11ErrorTrap::failed() {
    XSync(display_, False);
    const std::lock_guard lock(trapMutex);
    return trappedDisplays[display_];
}

}  // namespace wistrel
