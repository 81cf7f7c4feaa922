/*
 * Types the paste chords and the Return key into the focused window with faked key events, and
 * tells which modifiers are down. The constructor probes for XTest once; hasXTest_ also implies a
 * connection, so the posting methods test it alone, while heldModifiers needs just the connection.
 * Key codes are looked up before a chord's first event goes out, so an error return leaves no key
 * pressed. postPaste does not clear held modifiers, so a key such as Alt would join the chord
 * unless releaseHeldModifiers ran first.
 */
#include "Platform/Linux/XTestKeySynthesizer.h"

#include <vector>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Platform/Linux/X11Connection.h"

namespace wistrel {

namespace {

constexpr KeyCode kVPositionKeyCode = 55;  // the key in the V position of a PC keyboard (evdev)

Error keyError(const char* what) { return Error("keys", 1, std::string("The key event could not be made: ") + what); }

// Caps Lock, Num Lock and ISO_Level3_Shift give 0, so releaseHeldModifiers leaves them alone.
std::uint32_t modifierOf(KeySym sym) {
    switch (sym) {
        case XK_Shift_L:
        case XK_Shift_R: return Modifier::shift;
        case XK_Control_L:
        case XK_Control_R: return Modifier::control;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R: return Modifier::alt;
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R: return Modifier::super;
        default: return 0;
    }
}

// Pressed keys that are Shift, Control, Alt or Super.
std::vector<KeyCode> heldModifierKeys(Display* d, std::uint32_t* bits) {
    char keys[32] = {};
    XQueryKeymap(d, keys);
    std::vector<KeyCode> out;
    for (int code = 8; code < 256; ++code) {
        // The map holds one bit per key code: code 50 is bit 2 of keys[6].
        if (!(keys[code / 8] & (1 << (code % 8)))) continue;
        // Group 0, level 0 gives the key's unshifted symbol, whatever is held. `bits` is only
        // added to, so the caller must zero it.
        const std::uint32_t bit = modifierOf(XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0));
        if (bit == 0) continue;
        out.push_back(static_cast<KeyCode>(code));
        if (bits) *bits |= bit;
    }
    return out;
}

}  // namespace

XTestKeySynthesizer::XTestKeySynthesizer() : x_(X11Connection::open()) {
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    hasXTest_ = x_ && XTestQueryExtension(x_->display(), &event, &error, &major, &minor);
}

XTestKeySynthesizer::~XTestKeySynthesizer() = default;

bool XTestKeySynthesizer::canPostEvents() { return hasXTest_; }

std::uint32_t XTestKeySynthesizer::heldModifiers() {
    if (!x_) return 0;
    std::uint32_t bits = 0;
    heldModifierKeys(x_->display(), &bits);
    return bits;
}

void XTestKeySynthesizer::releaseHeldModifiers() {
    if (!hasXTest_) return;
    Display* d = x_->display();
    for (KeyCode code : heldModifierKeys(d, nullptr)) XTestFakeKeyEvent(d, code, False, CurrentTime);
    // Returns only after the server has processed the releases.
    XSync(d, False);
}

Result<void> XTestKeySynthesizer::postPaste(PasteChord chord) {
    if (!hasXTest_) return keyError("no XTest");
    Display* d = x_->display();
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (chord == PasteChord::shiftInsert) {
        const KeyCode insert = XKeysymToKeycode(d, XK_Insert);
        if (shift == 0 || insert == 0) return keyError("no Shift or Insert key");
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
        XTestFakeKeyEvent(d, insert, True, CurrentTime);
        XTestFakeKeyEvent(d, insert, False, CurrentTime);
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
        XSync(d, False);
        return {};
    }
    KeyCode v = XKeysymToKeycode(d, XK_v);
    // A layout without a Latin v, such as a Cyrillic one alone, has no code for XK_v.
    if (v == 0) v = kVPositionKeyCode;
    if (control == 0 || (chord == PasteChord::ctrlShiftV && shift == 0)) return keyError("no Control or Shift key");
    const bool withShift = chord == PasteChord::ctrlShiftV;
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    if (withShift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, v, True, CurrentTime);
    XTestFakeKeyEvent(d, v, False, CurrentTime);
    // Released in reverse order, so V is never down without its modifiers.
    if (withShift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    return {};
}

Result<void> XTestKeySynthesizer::postReturn(KeyDirection direction) {
    if (!hasXTest_) return keyError("no XTest");
    Display* d = x_->display();
    const KeyCode code = XKeysymToKeycode(d, XK_Return);
    if (code == 0) return keyError("no Return key");
    // Done before the press so that a held Shift does not turn it into Shift+Return. The caller
    // must send the matching up, or Return stays pressed.
    if (direction == KeyDirection::down) releaseHeldModifiers();
    XTestFakeKeyEvent(d, code, direction == KeyDirection::down ? True : False, CurrentTime);
    XSync(d, False);
    return {};
}

}  // namespace wistrel
