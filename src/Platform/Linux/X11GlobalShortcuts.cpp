/*
 * Makes named key combinations work across the whole desktop by grabbing keys on the X root
 * window. declare() loads a stored choice or the default, and apply() turns it into a key code and
 * modifier bits and grabs it; setCombination() stores a new choice and applies that. The socket
 * notifier runs processEvents(), which matches key events to entries and calls their handlers. An
 * entry's held flag pairs a key-down with one key-up, and checkHeldKeys() supplies the key-up when
 * the release event went missing.
 */
#include "Platform/Linux/X11GlobalShortcuts.h"

#include <QSocketNotifier>
#include <QTimer>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "Platform/Linux/X11Connection.h"

namespace wistrel {

// The state of one named shortcut. keyCode and modifierFlags describe the grab in force and must
// stay unchanged until ungrab() has run, since it releases exactly those.
struct X11GlobalShortcuts::Entry {
    std::string name;
    KeyCombination defaultCombination;
    std::optional<KeyCombination> combination;  // in force: the user's choice or the default
    int keyCode = 0;
    unsigned modifierFlags = 0;
    Availability availability = Availability::none;
    std::string message;
    bool grabbed = false;
    bool held = false;
    Handler keyDown;
    Handler keyUp;
};

namespace {

// The modifiers a combination can ask for. Caps Lock, Num Lock and the pointer buttons also show
// in an event's state and have to be ignored.
constexpr unsigned kRelevantModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr int kHeldCheckMs = 250;

std::string settingsKey(const std::string& name) { return "wl_shortcut_" + name; }

unsigned nativeModifiers(unsigned modifiers) {
    unsigned flags = 0;
    if (modifiers & KeyCombination::shift) flags |= ShiftMask;
    if (modifiers & KeyCombination::control) flags |= ControlMask;
    if (modifiers & KeyCombination::alt) flags |= Mod1Mask;
    if (modifiers & KeyCombination::super) flags |= Mod4Mask;
    return flags;
}

// The modifier bit Num_Lock is mapped to, 0 when it is not mapped.
unsigned findNumLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    if (numLock == 0) return 0;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return 0;
    unsigned mask = 0;
    // The map is a table of eight rows, one for each modifier bit, with max_keypermod key codes in
    // each. Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2Mask.
    for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
        for (int k = 0; k < map->max_keypermod; ++k) {
            if (map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
                mask = 1u << modifier;
                break;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

bool keyIsDown(Display* display, int keyCode) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    // One bit per key code: code 38 is bit 6 of byte 4.
    return (keys[keyCode / 8] >> (keyCode % 8)) & 1;
}

}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts(std::shared_ptr<Settings> settings)
    : settings_(std::move(settings)), x_(X11Connection::open()) {
    // Without a display, declared combinations are still kept and can be changed, but apply()
    // marks them refused.
    if (!x_) return;
    Display* display = x_->display();
    Bool supported = False;
    detectableAutoRepeat_ = XkbSetDetectableAutoRepeat(display, True, &supported) && supported;
    numLockMask_ = findNumLockMask(display);
    // Focus changes of the root window tell when a grab begins or ends.
    XSelectInput(display, x_->root(), FocusChangeMask);
    XFlush(display);

    notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { processEvents(); });
    heldCheck_ = std::make_unique<QTimer>();
    heldCheck_->setInterval(kHeldCheckMs);
    QObject::connect(heldCheck_.get(), &QTimer::timeout, heldCheck_.get(), [this] { checkHeldKeys(); });
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
    // The timer and the notifier go first, so neither can call back into an object being torn
    // down. The ungrabs still need the connection.
    heldCheck_.reset();
    notifier_.reset();
    if (!x_) return;
    for (auto& [name, entry] : entries_) ungrab(*entry);
    XFlush(x_->display());
}

void X11GlobalShortcuts::declare(const std::string& name, const KeyCombination& defaultCombination) {
    if (entries_.count(name)) return;
    auto entry = std::make_unique<Entry>();
    entry->name = name;
    entry->defaultCombination = defaultCombination;
    entry->combination = defaultCombination;
    if (settings_ && settings_->contains(settingsKey(name))) {
        const std::string stored = settings_->string(settingsKey(name)).value_or("");
        // Empty stored text stands for no shortcut at all. Text that cannot be parsed leaves the
        // default in place.
        if (stored.empty())
            entry->combination = std::nullopt;
        else if (auto parsed = parseStorageText(stored))
            entry->combination = *parsed;
    }
    apply(*entry);
    entries_[name] = std::move(entry);
}

std::optional<Shortcut> X11GlobalShortcuts::shortcut(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || !it->second->combination) return std::nullopt;
    const Entry& entry = *it->second;
    return Shortcut{*entry.combination, entry.keyCode, entry.modifierFlags};
}

GlobalShortcuts::Availability X11GlobalShortcuts::availability(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? Availability::none : it->second->availability;
}

std::string X11GlobalShortcuts::statusMessage(const std::string& name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? std::string() : it->second->message;
}

std::string X11GlobalShortcuts::displayText(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end() || !it->second->combination) return {};
    return wistrel::displayText(*it->second->combination);
}

void X11GlobalShortcuts::setCombination(const std::string& name, const std::optional<KeyCombination>& combination) {
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    Entry& entry = *it->second;
    // The recorder hands back its shortcut each time it loses the focus: the
    // grab in force stays, and so does a press that holds it.
    if (entry.combination == combination && entry.availability == Availability::active) return;
    // Also reached with an unchanged combination whose grab is not active, so choosing it again
    // retries the grab.
    if (settings_) settings_->setString(settingsKey(name), combination ? toStorageText(*combination) : "");
    // The order matters: the key-up is sent while the press still belongs to the old combination,
    // and ungrab() needs the old key code and modifiers, which apply() overwrites.
    releaseIfHeld(entry);
    ungrab(entry);
    entry.combination = combination;
    apply(entry);
}

void X11GlobalShortcuts::setKeyDownHandler(const std::string& name, Handler handler) {
    if (auto it = entries_.find(name); it != entries_.end()) it->second->keyDown = std::move(handler);
}

void X11GlobalShortcuts::setKeyUpHandler(const std::string& name, Handler handler) {
    if (auto it = entries_.find(name); it != entries_.end()) it->second->keyUp = std::move(handler);
}

void X11GlobalShortcuts::apply(Entry& entry) {
    entry.keyCode = 0;
    entry.modifierFlags = 0;
    entry.message.clear();
    if (!entry.combination) {
        entry.availability = Availability::none;
        return;
    }
    entry.modifierFlags = nativeModifiers(entry.combination->modifiers);
    if (!x_) {
        entry.availability = Availability::refused;
        entry.message = "No X display to grab " + wistrel::displayText(*entry.combination);
        return;
    }
    Display* display = x_->display();
    const KeySym keySym = XStringToKeysym(entry.combination->key.c_str());
    entry.keyCode = keySym == NoSymbol ? 0 : XKeysymToKeycode(display, keySym);
    if (entry.keyCode == 0) {
        entry.availability = Availability::none;
        entry.message = "This keyboard has no key " + entry.combination->key;
        return;
    }

    bool refused = false;
    {
        X11ErrorTrap trap(display);
        // X matches a grab's modifiers exactly, so each lock state needs its own grab. With Num
        // Lock on 16 and LockMask 2, the added bits are 0, 2, 16 and 18; without a Num Lock
        // mapping the mask is 0 and the repeated grabs change nothing.
        for (unsigned lock : {0u, unsigned(LockMask), numLockMask_, unsigned(LockMask) | numLockMask_})
            XGrabKey(display, entry.keyCode, entry.modifierFlags | lock, x_->root(), False, GrabModeAsync,
                     GrabModeAsync);
        // Checked while the trap is alive: refusals come back as asynchronous errors, which
        // failed() waits for.
        refused = trap.failed();
    }
    // Set even after a refusal, because some variants may have been granted and ungrab() returns
    // at once for an entry not marked as grabbed.
    entry.grabbed = true;
    if (refused) {
        // Another client holds one of the variants: let go of ours.
        ungrab(entry);
        entry.availability = Availability::refused;
        entry.message = wistrel::displayText(*entry.combination) + " is already taken by another application";
    } else {
        entry.availability = Availability::active;
    }
    scheduleProcessEvents();
}

void X11GlobalShortcuts::ungrab(Entry& entry) {
    if (!entry.grabbed || !x_) return;
    Display* display = x_->display();
    X11ErrorTrap trap(display);
    for (unsigned lock : {0u, unsigned(LockMask), numLockMask_, unsigned(LockMask) | numLockMask_})
        XUngrabKey(display, entry.keyCode, entry.modifierFlags | lock, x_->root());
    (void)trap.failed();
    entry.grabbed = false;
}

void X11GlobalShortcuts::releaseIfHeld(Entry& entry) {
    if (!entry.held) return;
    // Cleared before the call, so a handler that comes back here through setCombination() does not
    // trigger a second key-up. The handler is copied so that replacing it during the call does not
    // destroy the running one.
    entry.held = false;
    if (auto handler = entry.keyUp) handler();
}

void X11GlobalShortcuts::scheduleProcessEvents() {
    // Replies read while grabbing may have queued events without waking the notifier.
    if (notifier_) QTimer::singleShot(0, notifier_.get(), [this] { processEvents(); });
}

void X11GlobalShortcuts::processEvents() {
    if (!x_) return;
    Display* display = x_->display();
    bool focusChanged = false;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == FocusIn || event.type == FocusOut) {
            focusChanged = true;
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const int keyCode = static_cast<int>(event.xkey.keycode);

        if (event.type == KeyRelease) {
            // Without detectable auto-repeat a repeat is a release and a press
            // with the same time stamp: skip both.
            if (!detectableAutoRepeat_ && XEventsQueued(display, QueuedAfterReading)) {
                XEvent next;
                XPeekEvent(display, &next);
                if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
                    next.xkey.time == event.xkey.time) {
                    XNextEvent(display, &next);
                    continue;
                }
            }
            // Only the key code is compared: with Control+Space, Control may be let go first, and
            // the release of Space then no longer carries it.
            for (auto& [name, entry] : entries_)
                if (entry->held && entry->keyCode == keyCode) releaseIfHeld(*entry);
            continue;
        }

        const unsigned modifiers = event.xkey.state & kRelevantModifiers;
        for (auto& [name, entry] : entries_) {
            if (entry->availability != Availability::active || entry->keyCode != keyCode ||
                entry->modifierFlags != modifiers || entry->held)
                continue;
            // While this is set, further presses from auto-repeat are skipped above, so the
            // handler runs once per press.
            entry->held = true;
            if (heldCheck_ && !heldCheck_->isActive()) heldCheck_->start();
            if (auto handler = entry->keyDown) handler();
        }
    }
    // Done after the loop, so that releases already queued are delivered in the normal way first.
    if (focusChanged) checkHeldKeys();
}

// Asks the server for the real key state, because a release can go to another client's keyboard
// grab and never arrive here. The timer repeats this every 250 ms until no key is held.
void X11GlobalShortcuts::checkHeldKeys() {
    if (!x_) return;
    bool anyHeld = false;
    for (auto& [name, entry] : entries_) {
        if (!entry->held) continue;
        if (keyIsDown(x_->display(), entry->keyCode))
            anyHeld = true;
        else
            releaseIfHeld(*entry);
    }
    if (!anyHeld && heldCheck_) heldCheck_->stop();
    // The replies may have brought key events into Xlib's queue unseen by the notifier.
    scheduleProcessEvents();
}

}  // namespace wistrel
