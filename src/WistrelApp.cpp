#include "WistrelApp.h"

#include <QApplication>

#include "Platform/Linux/AtspiAccessibility.h"
#include "Platform/Linux/KeychainSecretStore.h"
#include "Platform/Linux/LinuxAppInfo.h"
#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/PortAudioInput.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/QtPasteboard.h"
#include "Platform/Linux/QtSettingsStore.h"
#include "Platform/Linux/QuitOnSignal.h"
#include "Platform/Linux/SoxrResampler.h"
#include "Platform/Linux/X11GlobalShortcuts.h"
#include "Platform/Linux/X11Workspace.h"
#include "Platform/Linux/XTestKeySynthesizer.h"
#include "Platform/Linux/XdgAppPaths.h"
#include "Platform/Network/BeastHttpTransport.h"
#include "Platform/Network/BeastWebSocketTransport.h"
#include "Platform/Network/NetworkThread.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"

namespace wistrel {

WistrelApp::WistrelApp(QApplication& app) : app_(app) {
    // First, so that a signal sent once the start is logged always quits cleanly.
    quitOnTerminationSignals(app_);
    Platform platform;
    platform.mainExecutor = std::make_shared<QtMainExecutor>(&app_);
    platform.paths = std::make_shared<XdgAppPaths>();
    platform.appInfo = std::make_shared<LinuxAppInfo>();
    platform.settings = std::make_shared<QtSettingsStore>();
    platform.secrets = std::make_shared<KeychainSecretStore>();
    platform.speech = PocketSphinxRecognition::create();
    platform.webSockets = std::make_shared<BeastWebSocketTransport>();
    platform.workspace = std::make_shared<X11Workspace>();
    platform.accessibility = std::make_shared<AtspiAccessibility>(platform.workspace);
    platform.pasteboard = std::make_shared<QtPasteboard>();
    platform.primarySelection = std::make_shared<QtPasteboard>(QClipboard::Selection);
    platform.keys = std::make_shared<XTestKeySynthesizer>();
    platform.http = std::make_shared<BeastHttpTransport>(NetworkThread::shared());
    platform.audioInput = std::make_shared<PortAudioInput>();
    platform.makeResampler = makeSoxrResampler;
    platform.shortcuts = std::make_shared<X11GlobalShortcuts>(platform.settings);
    Platform::install(std::move(platform));

    AppLogger::setup();
    AppLogger::info(LogComponent::ui, "app_start", {.data = nlohmann::json{{"version", WISTREL_VERSION}}});
}

WistrelApp::~WistrelApp() {
    // The grabs and the X connection go while the application object is still there.
    Platform::current().shortcuts.reset();
}

int WistrelApp::run() { return app_.exec(); }

}  // namespace wistrel
