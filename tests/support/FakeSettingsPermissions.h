#pragma once

#include "Views/SettingsPermissions.h"

namespace wistrel::test {

// Permission answers set by the test. The microphone request answers at once
// with `microphoneAnswer` (the status becomes authorized or denied).
class FakeSettingsPermissions : public SettingsPermissions {
public:
    bool isAccessibilityTrusted() override {
        ++trustChecks;
        return trusted;
    }
    void promptForAccessibility() override { ++prompts; }
    MicrophoneAuthorization microphoneAuthorization() override { return microphone; }
    Task<bool> requestMicrophone() override {
        ++microphoneRequests;
        microphone = microphoneAnswer ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
        co_return microphoneAnswer;
    }
    void postPermissionsDidChange() override { ++posts; }

    bool trusted = false;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool microphoneAnswer = true;
    int trustChecks = 0;
    int prompts = 0;
    int microphoneRequests = 0;
    int posts = 0;
};

}  // namespace wistrel::test
