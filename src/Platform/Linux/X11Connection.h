#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace wistrel {

// A connection of our own to the X server (beside the toolkit's), with the
// property reads the desktop layers share. One thread at a time.
class X11Connection {
public:
    // None when no X server answers at $DISPLAY.
    static std::shared_ptr<X11Connection> open();
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    Atom atom(const char* name) const;

    // 32-bit items of a property of the given type (CARDINAL, WINDOW, ATOM);
    // none when the window or the property is missing.
    std::optional<std::vector<unsigned long>> longs(Window window, const char* property, Atom type) const;
    std::optional<unsigned long> firstLong(Window window, const char* property, Atom type) const;

private:
    explicit X11Connection(Display* display) : display_(display) {}
    Display* display_;
};

// Turns X errors of the requests made on its display while it lives into a
// flag instead of the default handler's exit. Traps on other displays may live
// at the same time, on any thread; one display takes one trap at a time.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server and tells whether any request failed.
    bool failed();

private:
    Display* display_;
};

}  // namespace wistrel
