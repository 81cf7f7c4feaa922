/*
 * Forwards notification requests to the current platform's notifier, and does nothing when the
 * platform has none.
 */
#pragma once

#include "App/UserNotifier.h"
#include "Platform/Platform.h"

namespace wistrel {

// The session's notifications through the installed platform's notifier.
class PlatformUserNotifier : public UserNotifier {
public:
    void requestAuthorization() override {
        // The notifier is looked up on every call, so a platform installed later is used.
        if (const auto& notifier = Platform::current().notifier) notifier->requestAuthorization();
    }
    void post(const std::string& title, const std::string& body) override {
        if (const auto& notifier = Platform::current().notifier) notifier->post(title, body);
    }
};

}  // namespace wistrel
