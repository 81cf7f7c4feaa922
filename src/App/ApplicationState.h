#pragma once

#include <memory>

#include "App/AppState.h"
#include "App/FloatingPanel.h"
#include "App/SettingsWindow.h"

namespace wistrel {

// The parts of the run's AppState that the user interface makes.
struct ApplicationUi {
    // The floating panel (the floating-window controller behind its seam).
    std::shared_ptr<FloatingPanel> panel;
    std::shared_ptr<SettingsWindow> settingsWindow;
};

// The one AppState of the run with all its real parts, made in the
// initialiser's order (hotkey manager, audio manager, the given panel, the
// partial-result gates inside AppState, correction detector) over the
// installed platform, then initialised by AppState::create. Main thread, once.
std::shared_ptr<AppState> makeApplicationState(ApplicationUi ui, EngineFactory engineFactory = nullptr);

}  // namespace wistrel
