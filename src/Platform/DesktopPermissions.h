#pragma once

namespace wistrel {

// The two permissions dictation needs, as the desktop grants them. Main thread.
class DesktopPermissions {
public:
    virtual ~DesktopPermissions() = default;

    // Text can be inserted into other applications: the accessibility bus
    // answers, desktop accessibility is on and synthetic keys can be posted.
    // Never asks the user.
    virtual bool isAccessibilityTrusted() = 0;
    // Asks the user, without blocking, whether to turn desktop accessibility
    // on; turns it on only on yes and then posts "Wistrel.PermissionsDidChange".
    virtual void promptForAccessibility() = 0;
    // The sound server offers a default input device.
    virtual bool hasDefaultInputDevice() = 0;
};

}  // namespace wistrel
