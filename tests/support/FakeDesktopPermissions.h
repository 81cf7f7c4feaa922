#pragma once

#include <atomic>

#include "Platform/DesktopPermissions.h"
#include "Utils/NotificationCenter.h"

namespace wistrel::test {

// Permission answers set by the test; a prompt answered yes grants
// accessibility and posts the change, as the desktop's does.
class FakeDesktopPermissions : public DesktopPermissions {
public:
    bool isAccessibilityTrusted() override {
        ++trustChecks;
        return trusted;
    }
    void promptForAccessibility() override {
        ++prompts;
        if (!answerYes) return;
        trusted = true;
        NotificationCenter::defaultCenter().post(NotificationCenter::kPermissionsDidChange);
    }
    bool hasDefaultInputDevice() override { return inputDevice; }

    bool trusted = false;
    bool answerYes = false;
    bool inputDevice = true;
    // Counted from whatever thread checks.
    std::atomic<int> trustChecks{0};
    int prompts = 0;
};

}  // namespace wistrel::test
