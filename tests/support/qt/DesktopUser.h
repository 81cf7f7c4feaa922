#pragma once

#include <cstdlib>
#include <string>

#include "Platform/Linux/X11Connection.h"

// Xlib's macros last: they clash with GoogleTest's names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace wistrel::test {

// Presses or releases a key of the server's keyboard as a user would.
inline void fakeKey(KeySym sym, bool down) {
    static auto x = X11Connection::open();
    XTestFakeKeyEvent(x->display(), XKeysymToKeycode(x->display(), sym), down ? True : False, CurrentTime);
    XSync(x->display(), False);
}

// A modifier and a key pressed together and let go.
inline void pressChord(KeySym modifier, KeySym key) {
    fakeKey(modifier, true);
    fakeKey(key, true);
    fakeKey(key, false);
    fakeKey(modifier, false);
}

// Alt+F4: the window manager closes the active window.
inline void closeActiveWindow() { pressChord(XK_Alt_L, XK_F4); }

// The default hotkey, Alt+Space.
inline void holdHotkey() {
    fakeKey(XK_Alt_L, true);
    fakeKey(XK_space, true);
}
inline void releaseHotkey() {
    fakeKey(XK_space, false);
    fakeKey(XK_Alt_L, false);
}

// Plays 16 kHz s16le mono speech into the virtual microphone (the sink "spk"
// of scripts/with-headless-services) in real time; returns once it was played.
inline bool playIntoMicrophone(const std::string& rawFile) {
    return std::system(("paplay --device=spk --raw --rate=16000 --channels=1 --format=s16le " + rawFile).c_str()) ==
           0;
}

}  // namespace wistrel::test
