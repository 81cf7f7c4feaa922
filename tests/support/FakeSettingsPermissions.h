#pragma once

#include <vector>

#include "Views/SettingsPermissions.h"

namespace wistrel::test {

// Permission answers set by the test. The microphone request answers at once
// with `microphoneAnswer` (the status becomes authorized or denied). Status
// readings answer at once, or with holdReadings when the test calls
// answerReading(), with the answers set then.
class FakeSettingsPermissions : public SettingsPermissions {
public:
    void readStatus(StatusHandler done) override {
        pendingReadings.push_back(std::move(done));
        if (!holdReadings) answerReading(0);
    }
    void answerReading(std::size_t index) {
        StatusHandler done = std::move(pendingReadings.at(index));
        pendingReadings.erase(pendingReadings.begin() + static_cast<std::ptrdiff_t>(index));
        const bool answer = isAccessibilityTrusted();
        done(answer, microphoneAuthorization());
    }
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

    bool holdReadings = false;
    std::vector<StatusHandler> pendingReadings;
    bool trusted = false;
    MicrophoneAuthorization microphone = MicrophoneAuthorization::notDetermined;
    bool microphoneAnswer = true;
    int trustChecks = 0;
    int prompts = 0;
    int microphoneRequests = 0;
    int posts = 0;
};

}  // namespace wistrel::test
