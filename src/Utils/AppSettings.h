#pragma once

#include <optional>
#include <string>

namespace wistrel {

// The settings the program reads from the user-defaults store, reached through
// Platform::current(). Every reader asks the store at the moment of use, so a
// change made in the settings window counts at the next use.
namespace AppSettings {

inline constexpr const char* kSelectedLanguage = "selectedLanguage";
inline constexpr const char* kSmartPolish = "smartPolish";
inline constexpr const char* kComposeMode = "composeMode";
inline constexpr const char* kUseAppleSpeech = "useAppleSpeech";
inline constexpr const char* kLaunchAtLogin = "launchAtLogin";
inline constexpr const char* kRelayBaseURL = "relayBaseURL";

// Registers smartPolish true, composeMode false and useAppleSpeech false with
// the store (in memory only; nothing is written).
void registerDefaults();

// The stored language code ("zh-CN", "auto", ...), none while unset: each
// caller applies its own fallback.
std::optional<std::string> selectedLanguage();
bool smartPolish();
bool composeMode();
bool useAppleSpeech();
bool launchAtLogin();

// The relay server's base URL: the stored value, else the build's default
// (WISTREL_DEFAULT_RELAY_URL).
std::string relayBaseURL();
std::string defaultRelayBaseURL();

}  // namespace AppSettings

}  // namespace wistrel
