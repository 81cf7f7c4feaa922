#pragma once

#include <memory>

#include "App/AudioCapture.h"
#include "App/CorrectionMonitor.h"
#include "App/EngineMaker.h"
#include "App/FloatingPanel.h"
#include "App/SettingsWindow.h"
#include "App/RelayServices.h"
#include "App/TextInsertion.h"
#include "App/UsageRecorder.h"
#include "App/UserNotifier.h"
#include "Managers/HotkeyManager.h"
#include "Platform/Settings.h"
#include "Runtime/Executor.h"
#include "Runtime/MonotonicClock.h"

namespace wistrel {

// Everything AppState drives that is built elsewhere. The executor and the
// settings default to the installed platform's, the sleep-counting clock to
// the system's and the background runner to a thread of its own; the hotkey
// manager and the settings window are needed by AppState::create only; every
// other member is required.
struct AppStateDependencies {
    std::shared_ptr<Executor> executor;
    std::shared_ptr<Settings> settings;
    std::shared_ptr<AudioCapture> audio;
    std::shared_ptr<FloatingPanel> panel;
    std::shared_ptr<CorrectionMonitor> corrections;
    std::shared_ptr<UsageRecorder> usage;
    std::shared_ptr<RelayServices> relay;
    std::shared_ptr<TextInsertion> inserter;
    std::shared_ptr<UserNotifier> notifier;
    std::shared_ptr<EngineMaker> engines;
    // A clock that keeps counting while the computer sleeps: the compose
    // panel's inactivity timeout runs on it.
    MonotonicClock sleepCountingClock;
    std::shared_ptr<HotkeyManager> hotkeys;
    std::shared_ptr<SettingsWindow> settingsWindow;
    // Runs a job on a background thread without waiting for it.
    std::function<void(std::function<void()>)> runInBackground;
};

}  // namespace wistrel
