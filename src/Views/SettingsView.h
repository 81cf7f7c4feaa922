#pragma once

#include <cstdint>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/DesktopServices.h"
#include "Platform/GlobalShortcuts.h"
#include "Platform/LoginItems.h"
#include "Platform/Pasteboard.h"
#include "Platform/Settings.h"
#include "Platform/SpeechRecognizer.h"
#include "Platform/Updater.h"
#include "Runtime/Executor.h"
#include "Runtime/Property.h"
#include "Views/PublishedState.h"
#include "Views/SettingsPermissions.h"

namespace wistrel {

// Everything the settings form shows, section by section, worked out afresh
// from the stored settings, the view's own state and the published state.
struct SettingsContent {
    // A status line: a symbol ("checkmark.circle.fill", ...), its text and colour.
    struct Line {
        std::string symbol;
        std::string text;
        ViewColor color = ViewColor::secondary;
        friend bool operator==(const Line&, const Line&) = default;
    };
    struct Toggle {
        std::string title;
        bool on = false;
        std::string caption;  // empty when it has none
    };
    struct LanguageRow {
        std::string label;
        std::string code;
    };
    struct PermissionRow {
        std::string title;
        Line status;
        // Shown while the permission is missing: the request and refresh buttons.
        std::optional<std::string> requestTitle;
        std::optional<std::string> refreshTitle;
    };

    std::vector<std::string> sectionHeaders;

    // Hotkey.
    std::string hotkeyLabel;
    std::optional<KeyCombination> hotkey;
    // Why the hotkey is not in force (a refused grab); none while it works.
    std::optional<std::string> hotkeyProblem;
    std::string hotkeyCaption;

    // Speech recognition: the toggle, then the on-device status (system
    // recogniser chosen) or the connection status row.
    Toggle onDeviceRecognition;
    struct OnDeviceStatus {
        Line status;
        std::optional<std::string> explanation;
        std::optional<std::string> openDictationSettingsTitle;
    };
    std::optional<OnDeviceStatus> onDevice;
    struct ConnectionStatus {
        std::string rowTitle;
        bool showsProgress = false;
        Line status;
        std::optional<std::string> retryTitle;
    };
    std::optional<ConnectionStatus> connection;

    // General.
    std::string languageLabel;
    std::vector<LanguageRow> languages;
    std::string language;
    std::optional<std::string> autoDetectWarning;
    Toggle smartPolish;
    Toggle composeMode;
    Toggle launchAtLogin;
    std::optional<std::string> launchAtLoginHint;
    std::optional<std::string> launchAtLoginError;

    // Permissions.
    PermissionRow accessibility;
    PermissionRow microphone;

    // Logs.
    std::string copyLogsTitle;
    std::string openLogFolderTitle;
    std::string logsCaption;

    // About.
    std::string versionTitle;
    std::string version;
};

// The settings window's view model. Main thread. Make it with make(): the
// delayed work and the retry hold it weakly.
class SettingsView : public std::enable_shared_from_this<SettingsView> {
public:
    struct Dependencies {
        std::shared_ptr<Executor> executor;
        std::shared_ptr<Settings> settings;
        std::shared_ptr<GlobalShortcuts> shortcuts;
        std::shared_ptr<SpeechRecognition> speech;
        std::shared_ptr<LoginItems> loginItems;
        std::shared_ptr<SettingsPermissions> permissions;
        std::shared_ptr<Pasteboard> pasteboard;
        std::shared_ptr<DesktopServices> desktop;
        std::shared_ptr<Updater> updater;
        // The build's version; none when it has none.
        std::optional<std::string> version;
    };

    static constexpr Duration kAccessibilityRecheckDelay = std::chrono::milliseconds(800);
    static constexpr Duration kLogsCopiedDuration = std::chrono::seconds(2);
    static constexpr int kCopiedLogLines = 500;
    static constexpr const char* kFallbackVersion = "1.0.0";

    static std::shared_ptr<SettingsView> make(PublishedState app, Dependencies dependencies);

    SettingsContent content() const;
    // Called after every change of what content() gives that did not come
    // through the published state (which the window observes itself).
    std::function<void()> onChange;

    const PublishedState& app() const { return app_; }
    const std::shared_ptr<Updater>& updater() const { return deps_.updater; }

    // The form came on screen.
    void formShown();

    // The user's edits.
    void setHotkey(const std::optional<KeyCombination>& combination);
    void setUseAppleSpeech(bool on);
    void setLanguage(const std::string& code);
    void setSmartPolish(bool on);
    void setComposeMode(bool on);
    void setLaunchAtLogin(bool on);

    // The buttons.
    void retry();
    void requestAccessibilityPermission();
    void refreshAccessibilityStatus();
    void requestMicrophonePermission();
    void refreshMicrophoneStatus();
    void copyLogs();
    void openLogFolder();
    void openDictationSettings();

    // The display name of a locale in its own language; the identifier when
    // there is none.
    static std::string localeDisplayName(const std::string& identifier);
    static const std::vector<SettingsContent::LanguageRow>& languageRows();

private:
    SettingsView(PublishedState app, Dependencies dependencies);

    std::string language() const;
    bool storedBool(const char* key, bool fallback) const;
    std::string currentLocale() const;
    SettingsContent::OnDeviceStatus onDeviceStatus() const;
    SettingsContent::ConnectionStatus connectionStatus() const;

    void refreshPermissionStatus();
    void notifyPermissionsChanged();
    void syncLaunchAtLoginState();
    void applyLaunchAtLogin(bool enabled);
    void changed();

    PublishedState app_;
    Dependencies deps_;

    std::uint64_t permissionReadings_ = 0;
    std::uint64_t appliedPermissionReading_ = 0;
    bool accessibilityGranted_ = false;
    MicrophoneAuthorization micAuthorizationStatus_ = MicrophoneAuthorization::notDetermined;
    bool isSyncingLaunchAtLogin_ = false;
    std::string launchAtLoginHint_;
    std::optional<std::string> launchAtLoginError_;
    bool logsCopied_ = false;
};

}  // namespace wistrel
