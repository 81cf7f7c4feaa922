#include "WistrelApp.h"

#include <QApplication>

#include "Platform/Linux/PocketSphinxRecognition.h"
#include "Platform/Linux/QtMainExecutor.h"
#include "Platform/Linux/QuitOnSignal.h"
#include "Platform/Linux/XdgAppPaths.h"
#include "Platform/Network/BeastWebSocketTransport.h"
#include "Platform/Platform.h"
#include "Services/AppLogger.h"

namespace wistrel {

WistrelApp::WistrelApp(QApplication& app) : app_(app) {
    Platform platform;
    platform.mainExecutor = std::make_shared<QtMainExecutor>(&app_);
    platform.paths = std::make_shared<XdgAppPaths>();
    platform.speech = PocketSphinxRecognition::create();
    platform.webSockets = std::make_shared<BeastWebSocketTransport>();
    Platform::install(std::move(platform));

    AppLogger::setup();
    AppLogger::info(LogComponent::ui, "app_start", {.data = nlohmann::json{{"version", WISTREL_VERSION}}});
    quitOnTerminationSignals(app_);
}

WistrelApp::~WistrelApp() = default;

int WistrelApp::run() { return app_.exec(); }

}  // namespace wistrel
