/*
 * Builds the platform services, then the application state, then the interface, and takes them
 * down in a fixed order. The installed Platform is the shared ground: later steps fetch their
 * services from Platform::current(), so installPlatform() has to run before anything else.
 * Requests for the settings window come from the start-up opener and the tray icon and meet in
 * showSettings(). Quitting ends the event loop in run(), and shutDown() then does the teardown.
 */
#include "WistrelApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "App/AppState.h"
#include "App/ApplicationState.h"
#include "App/ControllerFloatingPanel.h"
#include "App/SettingsWindow.h"
#include "Managers/TextInserter.h"
#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/DBusNotifier.h"
#include "Platform/Linux/FeedUpdater.h"
#include "Platform/Linux/KeychainSecretStore.h"
#include "Platform/Linux/LinuxAppInfo.h"
#include "Platform/Linux/LinuxDesktopPermissions.h"
#include "Platform/Linux/MainThreadProbe.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/PortAudioInput.h"
#include "Platform/Linux/QtDesktopServices.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Linux/QtSettingsStore.h"
#include "Platform/Linux/QuitOnSignal.h"
#include "Platform/Linux/SoxrResampler.h"
#include "Platform/Linux/X11GlobalShortcuts.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Linux/XTestKeySynthesizer.h"
#include "Platform/Linux/XdgAppPaths.h"
#include "Platform/Linux/XdgAutostartLoginItems.h"
#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/BeastWebSocketTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"
#include "Utils/KeychainHelper.h"
#include "Utils/NotificationCenter.h"
#include "Views/FloatingWindowController.h"
#include "Views/Localization.h"
#include "Views/MenuBarView.h"
#include "Views/PlatformSettingsPermissions.h"
#include "Views/PublishedState.h"
#include "Views/Qt/QtPanelWindows.h"
#include "Views/Qt/QtSettingsWindow.h"
#include "Views/Qt/TrayIcon.h"
#include "Views/Qt/UpdateDialog.h"
#include "Views/SettingsView.h"

namespace wistrel {

namespace {

// The lambda keeps a reference to the AppState, so whatever holds the result has to go before
// appState_ does; shutDown() drops the tray and the settings objects first for this.
PublishedState published(AppState& app) {
    return {app.state, app.micPermission, app.accessibilityPermission, app.compositionPhase, app.tokenStatus,
            [&app] { return app.isConfigured(); }};
}

// The start-up's way to the settings window, which is made after AppState.
class SettingsWindowOpener : public SettingsWindow {
public:
    explicit SettingsWindowOpener(std::function<void()> open) : open_(std::move(open)) {}
    // A call that comes before buildInterface() has made the window does nothing, because
    // showSettings() checks for null.
    void showSettings() override { open_(); }

private:
    std::function<void()> open_;
};

}  // namespace

WistrelApp::WistrelApp(QApplication& app) : app_(app) {
    installPlatform();
    AppLogger::setup();
    AppLogger::info(LogComponent::ui, "app_start", {.data = nlohmann::json{{"version", WISTREL_VERSION}}});
    probe_ = MainThreadProbe::fromEnvironment();
    quitOnTerminationSignals(app_);

    Platform& platform = Platform::current();
    Localization::install([](std::string_view key) {
        // The key is copied into a std::string because translate() wants a null-terminated string,
        // which a string_view does not promise.
        return QCoreApplication::translate("Wistrel", std::string(key).c_str()).toStdString();
    });
    auto controller = std::make_shared<FloatingWindowController>(std::make_shared<QtPanelWindows>(platform.workspace),
                                                                 platform.pasteboard, platform.mainExecutor);
    // The controller is shared: this member and the state's floating panel both hold it, so it
    // lives until both have let go.
    panelController_ = controller;
    appState_ = makeApplicationState(
        {.panel = std::make_shared<ControllerFloatingPanel>(controller),
         .settingsWindow = std::make_shared<SettingsWindowOpener>([this] { showSettings(); })});
    // Each time the application becomes the active one, AppState re-reads its permissions.
    QObject::connect(&app_, &QGuiApplication::applicationStateChanged, [](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            NotificationCenter::defaultCenter().post(NotificationCenter::kApplicationDidBecomeActive);
        }
    });
    // Last, because it reads appState_ as well as the installed platform.
    buildInterface();
}

// Covers a run that never reached the end of run(); after a normal run the shutDown_ flag makes
// this call return at once.
WistrelApp::~WistrelApp() { shutDown(); }

// Fills a local Platform and installs it in one move. The order matters where one service is built
// from another: workspace before accessibility, settings before shortcuts, accessibility and keys
// before permissions. Swapped, the later one would be handed a null pointer.
void WistrelApp::installPlatform() {
    Platform platform;
    // Kept as a member too, since shutDown() has to stop this same executor.
    mainExecutor_ = std::make_shared<QtMainExecutor>(&app_);
    platform.mainExecutor = mainExecutor_;
    platform.paths = std::make_shared<XdgAppPaths>();
    platform.appInfo = std::make_shared<LinuxAppInfo>();
    platform.settings = std::make_shared<QtSettingsStore>();
    platform.secrets = std::make_shared<KeychainSecretStore>();
    platform.speech = PocketSphinxRecognition::create();
    platform.webSockets = std::make_shared<BeastWebSocketTransport>();
    platform.workspace = std::make_shared<X11Workspace>();
    platform.accessibility = std::make_shared<AtspiAccessibility>(platform.workspace);
    platform.pasteboard = std::make_shared<QtPasteboard>();
    // The X11 primary selection, the text last selected with the mouse, is a second pasteboard
    // apart from the ordinary clipboard.
    platform.primarySelection = std::make_shared<QtPasteboard>(QClipboard::Selection);
    platform.keys = std::make_shared<XTestKeySynthesizer>();
    platform.http = std::make_shared<BeastHttpTransport>(NetworkThread::shared());
    platform.audioInput = std::make_shared<PortAudioInput>();
    platform.makeResampler = makeSoxrResampler;
    platform.shortcuts = std::make_shared<X11GlobalShortcuts>(platform.settings);
    platform.notifier = std::make_shared<DBusNotifier>();
    platform.permissions = std::make_shared<LinuxDesktopPermissions>(platform.accessibility, platform.keys);
    Platform::install(std::move(platform));
}

void WistrelApp::buildInterface() {
    Platform& platform = Platform::current();
    // The callback reads settingsWindow_ when an outcome arrives, not now, so the updater can be
    // made before the window that serves as the parent.
    updater_ = FeedUpdater::make(WISTREL_UPDATE_FEED_URL, WISTREL_VERSION, platform.http, platform.mainExecutor,
                                 [this](const UpdateCheckOutcome& outcome) {
                                     showUpdateOutcome(settingsWindow_.get(), outcome, WISTREL_VERSION);
                                 });
    settingsView_ = SettingsView::make(
        published(*appState_),
        {.executor = platform.mainExecutor,
         .settings = platform.settings,
         .shortcuts = platform.shortcuts,
         .speech = platform.speech,
         .loginItems = std::make_shared<XdgAutostartLoginItems>(
             XdgAutostartLoginItems::defaultAutostartDir(), QCoreApplication::applicationFilePath().toStdString()),
         .permissions = std::make_shared<PlatformSettingsPermissions>(),
         .pasteboard = platform.pasteboard,
         .desktop = std::make_shared<QtDesktopServices>(),
         .updater = updater_,
         .version = WISTREL_VERSION});
    settingsWindow_ = std::make_unique<QtSettingsWindow>(settingsView_);
    // The flag is read at each close, so connecting before the tray check below is fine: with a
    // tray, closing the window leaves the application running.
    QObject::connect(settingsWindow_.get(), &QtSettingsWindow::closed, [this] {
        if (quitWhenSettingsClose_) quit();
    });

    // main() turns off quitting on the last closed window, so without a tray the process would
    // otherwise run on with nothing on screen. tray_ stays null on this path.
    if (!TrayIcon::isTrayAvailable()) {
        AppLogger::warn(LogComponent::ui, "tray_unavailable",
                        {.msg = "No system tray on this desktop; closing the settings window quits"});
        quitWhenSettingsClose_ = true;
        showSettings();
        return;
    }
    tray_ = std::make_unique<TrayIcon>(MenuBarView(published(*appState_), platform.shortcuts, WISTREL_VERSION));
    QObject::connect(tray_.get(), &TrayIcon::settingsRequested, [this] { showSettings(); });
    QObject::connect(tray_.get(), &TrayIcon::quitRequested, [this] { quit(); });
    tray_->show();
}

void WistrelApp::showSettings() {
    if (settingsWindow_) settingsWindow_->present();
}

// Only makes exec() return; the teardown follows in run(), outside the event handler that asked
// for the quit.
void WistrelApp::quit() { app_.exit(0); }

int WistrelApp::run() {
    const int status = app_.exec();
    // Runs here while the QApplication is still alive; the status was taken before, so the
    // teardown cannot change it.
    shutDown();
    return status;
}

// In order: the jobs the loop did not run dropped, the session dropped, the
// grabs released, credential writes ended, the log written out.
void WistrelApp::shutDown() {
    // Both run() and the destructor come here; the second call must not touch the members already
    // reset.
    if (shutDown_) return;
    shutDown_ = true;
    // Here, while Qt is whole: its own teardown would destroy them under its
    // post-event lock, which deleting what they hold (a panel's widget) needs.
    mainExecutor_->stop();
    TextInserter::releaseHeldKeys();
    if (appState_) appState_->resetToIdle();
    // The tray and the settings objects go before appState_, which their published state refers
    // to. The updater is also held by the settings view, so its last reference here goes after the
    // view's.
    tray_.reset();
    settingsWindow_.reset();
    settingsView_.reset();
    updater_.reset();
    appState_.reset();
    panelController_.reset();
    // The grabs and the X connection go while the application object is still there.
    Platform::current().shortcuts.reset();
    // A credential written just before the quit is kept; a stalled keyring
    // holds the quit up no longer than this.
    KeychainHelper::finishWrites(std::chrono::seconds(2));
    probe_.reset();
    // Logged after the other steps, so that the flush also writes out whatever they logged.
    AppLogger::info(LogComponent::ui, "app_quit");
    AppLogger::flush();
}

}  // namespace wistrel
