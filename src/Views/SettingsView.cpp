/*
 * Turns stored settings, permission readings, connection state and login item status into one
 * SettingsContent, and carries the user's edits back. An edit is written to its store first and
 * then announced through changed(), after which content() builds the whole picture anew. Slow work
 * runs on the executor and holds the view weakly, so an answer that arrives after the view is gone
 * is dropped. Permission flags and the launch-at-login hint are cached in members, which
 * formShown() brings up to date.
 */
#include "Views/SettingsView.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "Engines/AppleSpeechEngine.h"
#include "Managers/DeviceIdentity.h"
#include "Managers/HotkeyManager.h"
#include "Services/AppLogger.h"
#include "Services/TokenService.h"
#include "Utils/AppSettings.h"
#include "Utils/KeychainHelper.h"
#include "Views/Localization.h"

namespace wistrel {

namespace {

using Localization::text;

constexpr const char* kShortcutName = HotkeyManager::kShortcutName;

SettingsContent::Line authorizationLine(bool granted) {
    return granted ? SettingsContent::Line{"checkmark.seal.fill", text("Authorized"), ViewColor::green}
                   : SettingsContent::Line{"exclamationmark.triangle.fill", text("Not Authorized"), ViewColor::orange};
}

// Registers the device when no device token is stored (a first launch that
// could not register leaves none), then makes sure of a relay token.
Task<void> runRetry(std::weak_ptr<SettingsView> weak) {
    // Stays false when registration fails, so the token request is skipped and the status ends as
    // failed.
    bool succeeded = false;
    auto registered = co_await DeviceIdentity::shared().ensureRegistered();
    if (registered) {
        auto token = co_await TokenService::ensureToken();
        succeeded = token.ok();
    }
    // The view is locked only after the waits, so a pending retry does not keep it alive.
    auto view = weak.lock();
    if (!view) co_return;
    // Ready needs both a successful request and a non-empty relay token known to the keychain
    // helper; a successful call with no stored token still counts as failed.
    view->app().tokenStatus = succeeded && !KeychainHelper::knownRelayToken().value_or("").empty()
                                  ? TokenStatus::ready
                                  : TokenStatus::failed;
}

// The coroutine owns its share of permissions, which keeps that object alive during the wait even
// if the view goes. The granted flag is not used: `then` has the status read again instead.
Task<void> runMicrophoneRequest(std::weak_ptr<SettingsView> weak, std::shared_ptr<SettingsPermissions> permissions,
                                std::function<void(SettingsView&)> then) {
    co_await permissions->requestMicrophone();
    if (auto view = weak.lock()) then(*view);
}

}  // namespace

// The first reading has to wait until a shared_ptr owns the view. In the constructor
// weak_from_this() would still be empty, and the answer would be dropped.
std::shared_ptr<SettingsView> SettingsView::make(PublishedState app, Dependencies dependencies) {
    auto view = std::shared_ptr<SettingsView>(new SettingsView(std::move(app), std::move(dependencies)));
    view->refreshPermissionStatus();
    return view;
}

SettingsView::SettingsView(PublishedState app, Dependencies dependencies)
    : app_(std::move(app)), deps_(std::move(dependencies)) {}

// The labels are translation keys that content() passes through text(); the codes are what gets
// stored and must stay stable. "auto" is no locale, and the code compares against it by name.
const std::vector<SettingsContent::LanguageRow>& SettingsView::languageRows() {
    static const std::vector<SettingsContent::LanguageRow> rows = {
        {"Auto Detect", "auto"},
        {"Chinese (中文)", "zh-CN"},
        {"English", "en-US"},
        {"Japanese (日本語)", "ja-JP"},
        {"Korean (한국어)", "ko-KR"},
        {"German (Deutsch)", "de-DE"},
        {"French (Français)", "fr-FR"},
        {"Spanish (Español)", "es-MX"},
        {"Portuguese (Português)", "pt-BR"},
        {"Indonesian (Bahasa)", "id-ID"},
        {"Thai (ไทย)", "th-TH"},
        {"Filipino", "fil-PH"},
        {"Malay (Bahasa Melayu)", "ms-MY"},
        {"Arabic (العربية)", "ar-SA"},
    };
    return rows;
}

// Names a locale in its own language, "de-DE" as "Deutsch (Deutschland)". A tag that cannot be
// parsed or has no language comes back unchanged.
std::string SettingsView::localeDisplayName(const std::string& identifier) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    if (U_FAILURE(status) || locale.isBogus() || std::string(locale.getLanguage()).empty()) return identifier;
    // ICU falls back to the bare codes for a language it has no name for.
    icu::UnicodeString language;
    // An unknown language yields its own code here, so for "xx-XX" the name "xx" equals the code
    // and the identifier is returned as given.
    locale.getDisplayLanguage(locale, language);
    if (language == icu::UnicodeString::fromUTF8(locale.getLanguage())) return identifier;
    icu::UnicodeString name;
    locale.getDisplayName(locale, name);
    std::string utf8;
    name.toUTF8String(utf8);
    return utf8.empty() ? identifier : utf8;
}

std::string SettingsView::language() const {
    return deps_.settings->string(AppSettings::kSelectedLanguage).value_or("auto");
}

// Asks for the key first, to tell a setting never stored from a stored false: AI Text Polish is on
// when unset but stays off once the user has switched it off.
bool SettingsView::storedBool(const char* key, bool fallback) const {
    return deps_.settings->contains(key) ? deps_.settings->boolean(key) : fallback;
}

std::string SettingsView::currentLocale() const {
    return deps_.speech ? deps_.speech->currentLocaleIdentifier() : std::string("en-US");
}

// On-device recognition needs a concrete locale, so "auto" is replaced with the system's before
// the check.
SettingsContent::OnDeviceStatus SettingsView::onDeviceStatus() const {
    const std::string lang = language();
    const std::string locale = lang == "auto" ? currentLocale() : lang;
    const std::string name = localeDisplayName(locale);
    // Stays empty without a speech dependency, which is then shown as not supported.
    std::optional<AppleSpeechEngine::OnDeviceSupport> support;
    if (deps_.speech) support = AppleSpeechEngine::checkOnDeviceSupport(locale, *deps_.speech);

    SettingsContent::OnDeviceStatus status;
    if (!support) {
        status.status = {"xmark.circle.fill", Localization::format("%1 — not supported", name), ViewColor::red};
    } else if (support->isOnDevice) {
        status.status = {"checkmark.circle.fill", Localization::format("%1 — on-device ready", name),
                         ViewColor::green};
    } else {
        status.status = {"exclamationmark.triangle.fill",
                         Localization::format("%1 — language pack not downloaded", name), ViewColor::orange};
        // Only this case, a supported language without its pack, offers the way to the dictation
        // settings.
        status.explanation =
            text("Will use server-based recognition (needs network). Download language pack for offline:");
        status.openDictationSettingsTitle = text("Open Dictation Settings");
    }
    return status;
}

// An unknown status reads as fetching, and a retry is offered only after a failure. A new
// TokenStatus value needs its own case, or the row shows a title and nothing else.
SettingsContent::ConnectionStatus SettingsView::connectionStatus() const {
    SettingsContent::ConnectionStatus status;
    status.rowTitle = text("Status");
    switch (app_.tokenStatus.get()) {
        case TokenStatus::unknown:
        case TokenStatus::fetching:
            status.showsProgress = true;
            status.status = {"", text("Fetching credentials..."), ViewColor::secondary};
            break;
        case TokenStatus::ready:
            status.status = {"checkmark.circle.fill", text("Connected"), ViewColor::green};
            break;
        case TokenStatus::failed:
            status.status = {"exclamationmark.triangle.fill", text("Connection Failed"), ViewColor::red};
            status.retryTitle = text("Retry");
            break;
    }
    return status;
}

// Builds everything from scratch and changes nothing, so it can be called at any time. Optional
// parts are left empty when they do not apply.
SettingsContent SettingsView::content() const {
    SettingsContent c;
    for (const char* header : {"Hotkey", "Speech Recognition", "General", "Permissions", "Logs", "About"}) {
        c.sectionHeaders.push_back(text(header));
    }

    c.hotkeyLabel = text("Recording Hotkey:");
    if (deps_.shortcuts) {
        if (auto shortcut = deps_.shortcuts->shortcut(kShortcutName)) c.hotkey = shortcut->combination;
        // A shortcut that is not active is reported only if there is a message to show.
        if (deps_.shortcuts->availability(kShortcutName) != GlobalShortcuts::Availability::active) {
            const std::string why = deps_.shortcuts->statusMessage(kShortcutName);
            if (!why.empty()) c.hotkeyProblem = why;
        }
    }
    c.hotkeyCaption = text("Hold hotkey to speak, release to stop");

    const bool useAppleSpeech = storedBool(AppSettings::kUseAppleSpeech, false);
    c.onDeviceRecognition = {text("On-Device Recognition"), useAppleSpeech, ""};
    // Exactly one of the two is filled in: local recognition has no use for the relay connection's
    // state.
    if (useAppleSpeech) {
        c.onDevice = onDeviceStatus();
    } else {
        c.connection = connectionStatus();
    }

    c.languageLabel = text("Language");
    for (const auto& row : languageRows()) c.languages.push_back({text(row.label), row.code});
    c.language = language();
    // Needs both conditions: server recognition takes "auto" as it is, and a chosen language needs
    // no substitute.
    if (useAppleSpeech && c.language == "auto") {
        c.autoDetectWarning = Localization::format(
            "On-device recognition does not support auto-detect. Will use system language: %1",
            localeDisplayName(currentLocale()));
    }
    c.smartPolish = {text("AI Text Polish"), storedBool(AppSettings::kSmartPolish, true),
                     text("Remove filler words, fix grammar, and clean up speech")};
    c.composeMode = {text("Compose Mode"), storedBool(AppSettings::kComposeMode, false),
                     text("Review text before inserting — Space to insert, Tab to structure")};
    c.launchAtLogin = {text("Launch at Login"), storedBool(AppSettings::kLaunchAtLogin, false), ""};
    // Empty until syncLaunchAtLoginState() has run for the first time.
    if (!launchAtLoginHint_.empty()) c.launchAtLoginHint = launchAtLoginHint_;
    if (launchAtLoginError_) c.launchAtLoginError = Localization::format("Failed to set: %1", *launchAtLoginError_);

    c.accessibility = {text("Accessibility"), authorizationLine(accessibilityGranted_), std::nullopt, std::nullopt};
    // The flag is the last reading applied, not a fresh check, so a grant made elsewhere shows
    // only after the next reading.
    if (!accessibilityGranted_) {
        c.accessibility.requestTitle = text("Request Accessibility Permission");
        c.accessibility.refreshTitle = text("Refresh Status");
    }
    const bool micGranted = micAuthorizationStatus_ == MicrophoneAuthorization::authorized;
    c.microphone = {text("Microphone"), authorizationLine(micGranted), std::nullopt, std::nullopt};
    if (!micGranted) {
        // The system asks only while nothing is decided; after a denial or restriction the button
        // leads to the settings. requestMicrophonePermission() branches on the same status, so
        // title and action must change together.
        c.microphone.requestTitle = micAuthorizationStatus_ == MicrophoneAuthorization::notDetermined
                                        ? text("Request Microphone Permission")
                                        : text("Open Microphone Settings");
        c.microphone.refreshTitle = text("Refresh Status");
    }

    c.copyLogsTitle = logsCopied_ ? text("Copied") : text("Copy Logs");
    c.openLogFolderTitle = text("Open Log Folder");
    c.logsCaption = text("Copy logs and send to developer when you encounter issues");

    c.versionTitle = text("Version");
    // A missing and an empty version are treated alike.
    c.version = deps_.version && !deps_.version->empty() ? *deps_.version : kFallbackVersion;
    return c;
}

// Call this after the state is updated, since the listener may read content() at once.
void SettingsView::changed() {
    if (onChange) onChange();
}

// Login item status is read at once and is covered by the changed() here; the permission answers
// come later and announce themselves.
void SettingsView::formShown() {
    refreshPermissionStatus();
    syncLaunchAtLoginState();
    changed();
}

// An empty combination is passed on as it is. The field is then filled from the shortcut service,
// not from this argument.
void SettingsView::setHotkey(const std::optional<KeyCombination>& combination) {
    if (deps_.shortcuts) deps_.shortcuts->setCombination(kShortcutName, combination);
    changed();
}

void SettingsView::setUseAppleSpeech(bool on) {
    deps_.settings->setBool(AppSettings::kUseAppleSpeech, on);
    changed();
}

void SettingsView::setLanguage(const std::string& code) {
    deps_.settings->setString(AppSettings::kSelectedLanguage, code);
    changed();
}

void SettingsView::setSmartPolish(bool on) {
    deps_.settings->setBool(AppSettings::kSmartPolish, on);
    changed();
}

void SettingsView::setComposeMode(bool on) {
    deps_.settings->setBool(AppSettings::kComposeMode, on);
    changed();
}

void SettingsView::setLaunchAtLogin(bool on) {
    // Must be read before the write below. Without the comparison, setting the same value again
    // would repeat the registration.
    const bool before = storedBool(AppSettings::kLaunchAtLogin, false);
    deps_.settings->setBool(AppSettings::kLaunchAtLogin, on);
    if (on != before) applyLaunchAtLogin(on);
    changed();
}

// --- Connection -------------------------------------------------------------

void SettingsView::retry() {
    // Set before the task starts: content() then shows progress and no Retry title, until
    // runRetry() sets ready or failed.
    app_.tokenStatus = TokenStatus::fetching;
    spawn(*deps_.executor, runRetry(weak_from_this()));
}

// --- Permissions ------------------------------------------------------------

// The form shows the answers when they come; one asked for later wins.
void SettingsView::refreshPermissionStatus() {
    const std::uint64_t reading = ++permissionReadings_;
    deps_.permissions->readStatus(
        [weak = weak_from_this(), reading](bool trusted, MicrophoneAuthorization microphone) {
            auto view = weak.lock();
            // Drops an answer older than the one already applied. If readings 1 and 2 are pending
            // and 2 answers first, 1 arrives with 1 < 2 and is ignored; in the order 1, 2 both are
            // applied.
            if (!view || reading < view->appliedPermissionReading_) return;
            view->appliedPermissionReading_ = reading;
            view->accessibilityGranted_ = trusted;
            view->micAuthorizationStatus_ = microphone;
            view->changed();
        });
}

// The changed() here still draws the old flags; the new ones follow when the reading started above
// answers.
void SettingsView::notifyPermissionsChanged() {
    refreshPermissionStatus();
    deps_.permissions->postPermissionsDidChange();
    changed();
}

void SettingsView::requestAccessibilityPermission() {
    deps_.permissions->promptForAccessibility();
    // The prompt reports no result, so the status is read once more after a delay. A grant given
    // later than that shows on the next refresh.
    deps_.executor->postAfter(kAccessibilityRecheckDelay, [weak = weak_from_this()] {
        if (auto view = weak.lock()) view->notifyPermissionsChanged();
    });
}

void SettingsView::refreshAccessibilityStatus() { notifyPermissionsChanged(); }

void SettingsView::requestMicrophonePermission() {
    // A decided status cannot be asked for again, so the user is sent to the settings and nothing
    // is read until the next refresh.
    if (micAuthorizationStatus_ == MicrophoneAuthorization::notDetermined) {
        spawn(*deps_.executor, runMicrophoneRequest(weak_from_this(), deps_.permissions,
                                                    [](SettingsView& view) { view.notifyPermissionsChanged(); }));
    } else if (deps_.desktop) {
        deps_.desktop->openMicrophoneSettings();
    }
}

void SettingsView::refreshMicrophoneStatus() {
    refreshPermissionStatus();
    changed();
}

// --- Logs and the deep link -------------------------------------------------

void SettingsView::copyLogs() {
    if (deps_.pasteboard) deps_.pasteboard->setText(AppLogger::readLogs(kCopiedLogLines));
    // Makes content() say "Copied" until a timer clears it. After two quick presses the first
    // press's timer already brings back "Copy Logs".
    logsCopied_ = true;
    // Each press schedules its own reset; none is cancelled.
    deps_.executor->postAfter(kLogsCopiedDuration, [weak = weak_from_this()] {
        if (auto view = weak.lock()) {
            view->logsCopied_ = false;
            view->changed();
        }
    });
    changed();
}

void SettingsView::openLogFolder() {
    if (deps_.desktop) deps_.desktop->openFolder(AppLogger::logDir());
}

void SettingsView::openDictationSettings() {
    if (deps_.desktop) deps_.desktop->openDictationSettings();
}

// --- Launch at login --------------------------------------------------------

void SettingsView::syncLaunchAtLoginState() {
    const auto status = deps_.loginItems->status();
    // The system's status overrides the stored setting. An item awaiting approval counts as off,
    // and only the hint tells it from a disabled one.
    const bool enabled = status == LoginItems::Status::enabled;
    // Breaks the loop between this method and applyLaunchAtLogin(), which call each other.
    isSyncingLaunchAtLogin_ = true;
    const bool before = storedBool(AppSettings::kLaunchAtLogin, false);
    deps_.settings->setBool(AppSettings::kLaunchAtLogin, enabled);
    // The change handler runs while the mark is still set, so it does nothing.
    if (enabled != before) applyLaunchAtLogin(enabled);
    isSyncingLaunchAtLogin_ = false;
    switch (status) {
        case LoginItems::Status::enabled: launchAtLoginHint_ = text("Status: Enabled"); break;
        case LoginItems::Status::requiresApproval: launchAtLoginHint_ = text("Status: Requires Approval"); break;
        default: launchAtLoginHint_ = text("Status: Disabled"); break;
    }
}

// After a failed registration the sync below writes the real status back. Switching on from off
// stores true, registerApp() fails, the status is still disabled, false is stored again, and the
// form shows an unticked box with the error.
void SettingsView::applyLaunchAtLogin(bool enabled) {
    if (isSyncingLaunchAtLogin_) return;
    const Result<void> result = enabled ? deps_.loginItems->registerApp() : deps_.loginItems->unregisterApp();
    if (result) {
        launchAtLoginError_.reset();
    } else {
        // The sync does not touch this error, so it stays visible until a later change succeeds.
        launchAtLoginError_ = result.error().description();
    }
    syncLaunchAtLoginState();
}

}  // namespace wistrel
