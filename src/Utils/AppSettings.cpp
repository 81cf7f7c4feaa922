/*
 * Reads each setting straight from the platform's settings store on every call and keeps no copy.
 */
#include "Utils/AppSettings.h"

#include "Platform/Platform.h"

namespace wistrel::AppSettings {

namespace {
// Dereferences the pointer without a test, so the platform's settings must exist before any of
// these functions is called.
Settings& store() { return *Platform::current().settings; }
}  // namespace

void registerDefaults() {
    store().registerDefaults({{kSmartPolish, true}, {kComposeMode, false}, {kUseAppleSpeech, false}});
}

std::optional<std::string> selectedLanguage() { return store().string(kSelectedLanguage); }
bool smartPolish() { return store().boolean(kSmartPolish); }
bool composeMode() { return store().boolean(kComposeMode); }
bool useAppleSpeech() { return store().boolean(kUseAppleSpeech); }
bool launchAtLogin() { return store().boolean(kLaunchAtLogin); }

std::string relayBaseURL() {
    auto stored = store().string(kRelayBaseURL);
    // Only an unset value falls back to the default.
    return stored ? *stored : defaultRelayBaseURL();
}

std::string defaultRelayBaseURL() { return WISTREL_DEFAULT_RELAY_URL; }

}  // namespace wistrel::AppSettings
