/*
 * Assembles the real services into one dependency set and hands it to AppState::create, which
 * wires and starts them. The panel and settings window come from the caller; the other parts are
 * made here.
 */
#include "App/ApplicationState.h"

#include "App/AudioManagerCapture.h"
#include "App/DetectorCorrectionMonitor.h"
#include "App/EventQueueRecorder.h"
#include "App/PlatformEngineMaker.h"
#include "App/PlatformUserNotifier.h"
#include "App/RelayClientServices.h"
#include "App/TextInserterInsertion.h"

namespace wistrel {

// Both user interface parts are moved out of ui, so the set takes over the caller's references. A
// null engineFactory selects the real engines and the full startup; a given one makes create
// return after the wiring.
std::shared_ptr<AppState> makeApplicationState(ApplicationUi ui, EngineFactory engineFactory) {
    AppStateDependencies dependencies;
    dependencies.hotkeys = std::make_shared<HotkeyManager>();
    dependencies.audio = std::make_shared<AudioManagerCapture>();
    dependencies.panel = std::move(ui.panel);
    dependencies.corrections = std::make_shared<DetectorCorrectionMonitor>(CorrectionDetector::make());
    dependencies.usage = std::make_shared<EventQueueRecorder>();
    dependencies.relay = std::make_shared<RelayClientServices>();
    dependencies.inserter = std::make_shared<TextInserterInsertion>();
    dependencies.notifier = std::make_shared<PlatformUserNotifier>();
    dependencies.engines = std::make_shared<PlatformEngineMaker>();
    dependencies.settingsWindow = std::move(ui.settingsWindow);
    return AppState::create(std::move(dependencies), std::move(engineFactory));
}

}  // namespace wistrel
