#pragma once

namespace wistrel {

// The keys of the settings the program reads from the user-defaults store.
// AppState's initialiser registers their defaults; every reader asks the store
// at the moment of use, so a change made in the settings window counts at the
// next use.
namespace AppSettings {

inline constexpr const char* kSelectedLanguage = "selectedLanguage";
inline constexpr const char* kSmartPolish = "smartPolish";
inline constexpr const char* kComposeMode = "composeMode";
inline constexpr const char* kUseAppleSpeech = "useAppleSpeech";
inline constexpr const char* kLaunchAtLogin = "launchAtLogin";

}  // namespace AppSettings

}  // namespace wistrel
