#pragma once

#include <map>
#include <memory>
#include <string>

#include "Platform/GlobalShortcuts.h"
#include "Platform/Settings.h"

class QSocketNotifier;
class QTimer;

namespace wistrel {

class X11Connection;

// Global shortcuts on X11, over a connection of our own read by a socket
// notifier on the main thread. Each shortcut is a passive key grab on the root
// window, also with Caps Lock and Num Lock on; detectable auto-repeat makes a
// held key one press and one release; the release is matched by key code
// alone (the modifier is often let go first). A release lost because the grab
// ended another way (or the key is no longer down) is delivered as a release.
// The user's choice is kept in user defaults under "wl_shortcut_<name>" ("" for
// a cleared shortcut). Main thread only; needs a QCoreApplication.
class X11GlobalShortcuts : public GlobalShortcuts {
public:
    // `settings` may be null (the choice is then kept for the run only).
    explicit X11GlobalShortcuts(std::shared_ptr<Settings> settings);
    ~X11GlobalShortcuts() override;

    void declare(const std::string& name, const KeyCombination& defaultCombination) override;
    std::optional<Shortcut> shortcut(const std::string& name) const override;
    Availability availability(const std::string& name) const override;
    std::string statusMessage(const std::string& name) const override;
    std::string displayText(const std::string& name) const override;
    void setCombination(const std::string& name, const std::optional<KeyCombination>& combination) override;
    void setKeyDownHandler(const std::string& name, Handler handler) override;
    void setKeyUpHandler(const std::string& name, Handler handler) override;

    // Delivers the release of a held shortcut whose key is no longer down; a
    // timer runs it every 250 ms while one is held.
    void checkHeldKeys();

    struct Entry;

private:
    void apply(Entry& entry);
    void ungrab(Entry& entry);
    void releaseIfHeld(Entry& entry);
    void processEvents();
    void scheduleProcessEvents();

    std::shared_ptr<Settings> settings_;
    std::shared_ptr<X11Connection> x_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> heldCheck_;
    unsigned numLockMask_ = 0;
    bool detectableAutoRepeat_ = false;
    std::map<std::string, std::unique_ptr<Entry>> entries_;
};

}  // namespace wistrel
