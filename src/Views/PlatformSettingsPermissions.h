/*
 * Answers the settings window's permission queries and passes its requests on to the platform, the
 * microphone functions and the notification centre. The combined status read and the accessibility
 * prompt do their check on a detached thread and post what follows to the platform's main
 * executor; the other calls run, or start, on the caller's thread. No state is kept here, so an
 * answer reflects the moment it was read.
 */
#pragma once

#include <thread>

#include "Platform/Platform.h"
#include "Utils/MicrophonePermission.h"
#include "Utils/NotificationCenter.h"
#include "Views/SettingsPermissions.h"

namespace wistrel {

// The settings window's permissions over the installed platform's desktop
// permissions, the microphone functions and the process's notifications.
class PlatformSettingsPermissions : public SettingsPermissions {
public:
    // The thread and the posted call hold the executor and the handler but not `this`, so neither
    // depends on this object's lifetime. `done` runs on the executor, after this method may have
    // returned.
    void readStatus(StatusHandler done) override {
        std::thread([executor = Platform::current().mainExecutor, done = std::move(done)] {
            const bool trusted = accessibilityTrusted();
            const MicrophoneAuthorization microphone = authorization();
            executor->post([done, trusted, microphone] { done(trusted, microphone); });
        }).detach();
    }
    bool isAccessibilityTrusted() override { return accessibilityTrusted(); }
    // The check asks the accessibility bus: off the main thread, and the
    // question, if any, comes up on it.
    void promptForAccessibility() override {
        std::thread([executor = Platform::current().mainExecutor] {
            if (accessibilityTrusted()) return;
            executor->post([] {
                if (const auto& permissions = Platform::current().permissions) permissions->promptForAccessibility();
            });
        }).detach();
    }
    MicrophoneAuthorization microphoneAuthorization() override { return authorization(); }
    Task<bool> requestMicrophone() override { return MicrophonePermission::request(); }
    void postPermissionsDidChange() override {
        NotificationCenter::defaultCenter().post(NotificationCenter::kPermissionsDidChange);
    }

private:
    static bool accessibilityTrusted() {
        // A platform without desktop permissions counts as not trusted.
        const auto& permissions = Platform::current().permissions;
        return permissions && permissions->isAccessibilityTrusted();
    }
    static MicrophoneAuthorization authorization() {
        switch (MicrophonePermission::status()) {
            case MicrophonePermission::Status::notDetermined: return MicrophoneAuthorization::notDetermined;
            case MicrophonePermission::Status::restricted: return MicrophoneAuthorization::restricted;
            case MicrophonePermission::Status::denied: return MicrophoneAuthorization::denied;
            case MicrophonePermission::Status::authorized: return MicrophoneAuthorization::authorized;
        }
        // Reached only by a status that none of the cases names; it counts as denied.
        return MicrophoneAuthorization::denied;
    }
};

}  // namespace wistrel
