#pragma once

#include <functional>

#include "Runtime/Task.h"

namespace wistrel {

// The microphone's authorisation as the settings window shows it.
enum class MicrophoneAuthorization { notDetermined, restricted, denied, authorized };

// The permission checks and requests the settings window uses. Main thread.
class SettingsPermissions {
public:
    using StatusHandler = std::function<void(bool accessibilityTrusted, MicrophoneAuthorization microphone)>;

    virtual ~SettingsPermissions() = default;

    // Both checks below, made off the main thread (they may wait on the
    // desktop's services); `done` gets the answers on the main executor.
    virtual void readStatus(StatusHandler done) = 0;
    // Whether text can be inserted through accessibility; never prompts.
    virtual bool isAccessibilityTrusted() = 0;
    // The accessibility check that offers the user the system's prompt when
    // access is not yet given.
    virtual void promptForAccessibility() = 0;
    virtual MicrophoneAuthorization microphoneAuthorization() = 0;
    // Asks for microphone access; whether it was granted.
    virtual Task<bool> requestMicrophone() = 0;
    // Posts "Wistrel.PermissionsDidChange", on which the run's state object
    // reads its permission flags again.
    virtual void postPermissionsDidChange() = 0;
};

}  // namespace wistrel
