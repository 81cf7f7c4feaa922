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

struct PermissionAnswers {
    bool accessibility = false;
    MicrophonePermission::Status microphone = MicrophonePermission::Status::denied;
};

// Reads the desktop's permissions with `run`, off the main thread: the
// accessibility bus and the sound server may be slow to answer, or stalled.
// Not a coroutine: GCC 12 destroys a coroutine's by-value lambda parameter twice.
auto readPermissions(std::function<void(std::function<void()>)> run) {
    return bridge<PermissionAnswers>([run = std::move(run)](std::stop_token, Completion<PermissionAnswers> done) {
        run([done] {
            DesktopPermissions* permissions = desktopPermissions();
            done(PermissionAnswers{.accessibility = permissions && permissions->isAccessibilityTrusted(),
                                   .microphone = MicrophonePermission::status()});
        });
    });
}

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

bool AppState::takePermissionReading(std::uint64_t probe) {
    if (probe < appliedPermissionProbe_) return false;
    appliedPermissionProbe_ = probe;
    return true;
}

Task<void> AppState::requestPermissions() {
    const std::uint64_t probe = ++permissionProbes_;
    const Result<PermissionAnswers> read = co_await readPermissions(runInBackground_);
    const PermissionAnswers answers = read ? read.value() : PermissionAnswers{};
    const bool newest = takePermissionReading(probe);
    DesktopPermissions* permissions = desktopPermissions();
    const bool trusted = answers.accessibility;
    // Asks only when access is not given yet; the answer comes back through
    // "Wistrel.PermissionsDidChange".
    if (!trusted && permissions) permissions->promptForAccessibility();
    if (newest) accessibilityPermission = trusted;
    AppLogger::info(LogComponent::ui, "permission_check",
                    {.data = nlohmann::json{{"accessibility", accessibilityPermission.get() ? "true" : "false"}}});
    const bool granted = answers.microphone == MicrophonePermission::Status::notDetermined
                             ? co_await MicrophonePermission::request()
                             : answers.microphone == MicrophonePermission::Status::authorized;
    if (newest) micPermission = granted;
    AppLogger::info(LogComponent::ui, "permission_check",
                    {.data = nlohmann::json{{"mic", micPermission.get() ? "true" : "false"}}});
}

void AppState::refreshPermissionStatus() {
    if (permissionRefresh_ && !permissionRefresh_.isDone()) {
        permissionRefreshAgain_ = true;
        return;
    }
    permissionRefresh_ = spawn(*executor_, runPermissionRefresh(weak_from_this()));
}

Task<void> AppState::runPermissionRefresh(std::weak_ptr<AppState> weak) {
    for (;;) {
        std::function<void(std::function<void()>)> run;
        std::uint64_t probe = 0;
        if (auto self = weak.lock()) {
            self->permissionRefreshAgain_ = false;
            probe = ++self->permissionProbes_;
            run = self->runInBackground_;
        } else {
            co_return;
        }
        const Result<PermissionAnswers> read = co_await readPermissions(std::move(run));
        auto self = weak.lock();
        if (!self) co_return;
        // Both are assigned on every reading, even when unchanged.
        if (read && self->takePermissionReading(probe)) {
            self->accessibilityPermission = read.value().accessibility;
            self->micPermission = read.value().microphone == MicrophonePermission::Status::authorized;
        }
        if (!self->permissionRefreshAgain_) co_return;
    }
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
