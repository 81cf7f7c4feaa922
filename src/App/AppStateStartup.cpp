/*
 * Creates AppState, connects it to the hotkeys, the panel and the permission notifications, and
 * runs the first asynchronous startup. That task loads the credentials, registers, fetches a
 * token, asks for permissions and, on a first launch, opens the settings. An injected engine
 * factory ends create after the wiring, so none of those requests is made. Later permission
 * changes arrive through the observers, which read the status again without prompting.
 */
#include "App/AppState.h"

#include "Platform/Platform.h"
#include "Services/RelayConfiguration.h"
#include "Utils/MicrophonePermission.h"

namespace wistrel {

namespace {

std::function<void()> refreshingPermissions(std::weak_ptr<AppState> weak) {
    return [weak = std::move(weak)] {
        if (auto self = weak.lock()) self->refreshPermissionStatus();
    };
}

// May be null when the platform offers no such service; the callers then treat accessibility as
// not granted.
DesktopPermissions* desktopPermissions() { return Platform::current().permissions.get(); }

}  // namespace

// The wiring happens here and not in a constructor because the callbacks use weak_from_this, which
// works only once a shared pointer owns the object.
std::shared_ptr<AppState> AppState::create(AppStateDependencies dependencies, EngineFactory engineFactory) {
    auto app = make(std::move(dependencies), std::move(engineFactory));
    AppLogger::setup();
    // Captures the audio handle alone, so the background work does not hold AppState.
    app->runInBackground_([audio = app->audio_] { audio->warmUp(); });
    if (app->hotkeyManager_) {
        KeyCallbacks keys = app->keyCallbacks();
        app->hotkeyManager_->onKeyDown = std::move(keys.onKeyDown);
        app->hotkeyManager_->onKeyUpImmediate = std::move(keys.onKeyUpImmediate);
        app->hotkeyManager_->onKeyUp = std::move(keys.onKeyUp);
    }
    app->panel_->installCallbacks(app->panelCallbacks());
    app->installObservers();
    if (app->engineFactory_) return app;
    app->requestNotificationPermission();
    // Passes a strong reference, unlike the recording tasks, so AppState lives until startup has
    // finished.
    app->startupTask_ = spawn(*app->executor_, runStartupTask(app));
    return app;
}

void AppState::installObservers() {
    auto& center = NotificationCenter::defaultCenter();
    permissionsDidChangeObserver_ = center.addObserver(NotificationCenter::kPermissionsDidChange, executor_,
                                                       refreshingPermissions(weak_from_this()));
    appDidBecomeActiveObserver_ = center.addObserver(NotificationCenter::kApplicationDidBecomeActive, executor_,
                                                     refreshingPermissions(weak_from_this()));
}

Task<void> AppState::runStartupTask(std::shared_ptr<AppState> self) {
    // The first read of a credential may wait on the keyring: it happens off
    // the main thread, and every later read is answered from the cache.
    co_await self->relay_->preloadCredentials();
    // Decided from the stored credentials before registration and the token fetch run. The answer
    // is kept for the last step, which opens the settings.
    const bool isFirstLaunch = self->relay_->relayToken().empty() && !self->relay_->hasDeviceToken();
    self->usage_->startPeriodicFlush();
    self->usage_->record(UsageEvent{.event = "app_launch",
                                    .data = std::map<std::string, std::string>{
                                        {"first_launch", isFirstLaunch ? "true" : "false"}}});

    self->tokenStatus = TokenStatus::fetching;
    Result<void> credentials = co_await self->relay_->ensureRegistered();
    // The token is fetched only after a successful registration; otherwise the registration error
    // is kept and logged below. Neither failure stops startup, so permissions are still requested.
    if (credentials) credentials = co_await self->relay_->fetchToken();
    if (credentials) {
        self->tokenStatus = TokenStatus::ready;
    } else {
        self->tokenStatus = TokenStatus::failed;
        AppLogger::error(LogComponent::license, "token_fetch_error", {.msg = credentials.error().description()});
    }
    co_await self->requestPermissions();
    if (isFirstLaunch) self->showSettings();
}

Task<void> AppState::requestPermissions() {
    DesktopPermissions* permissions = desktopPermissions();
    const bool trusted = permissions && permissions->isAccessibilityTrusted();
    // Asks only when access is not given yet; the answer comes back through
    // "Wistrel.PermissionsDidChange".
    if (!trusted && permissions) permissions->promptForAccessibility();
    // Holds the value read before the prompt, so it stays false even if the user is just granting
    // access. refreshPermissionStatus corrects it when the change is announced.
    accessibilityPermission = trusted;
    AppLogger::info(LogComponent::ui, "permission_check",
                    {.data = nlohmann::json{{"accessibility", trusted ? "true" : "false"}}});
    const MicrophonePermission::Status status = MicrophonePermission::status();
    // The user is asked only while the choice is open. An earlier refusal gives false without
    // another request.
    const bool granted = status == MicrophonePermission::Status::notDetermined
                             ? co_await MicrophonePermission::request()
                             : status == MicrophonePermission::Status::authorized;
    micPermission = granted;
    AppLogger::info(LogComponent::ui, "permission_check", {.data = nlohmann::json{{"mic", granted ? "true" : "false"}}});
}

// Safe to call repeatedly because it only reads. A microphone choice that is still open counts as
// not granted here.
void AppState::refreshPermissionStatus() {
    DesktopPermissions* permissions = desktopPermissions();
    accessibilityPermission = permissions && permissions->isAccessibilityTrusted();
    micPermission = MicrophonePermission::status() == MicrophonePermission::Status::authorized;
}

void AppState::showSettings() {
    if (settingsWindow_) settingsWindow_->showSettings();
}

void AppState::requestNotificationPermission() { notifier_->requestAuthorization(); }

std::string AppState::relayASRURL() {
    auto configuration = RelayConfiguration::current();
    return configuration ? configuration.value().speechSocketURL() : std::string();
}

}  // namespace wistrel
