#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "App/AppState.h"
#include "Platform/Platform.h"
#include "support/FakeAudioCapture.h"
#include "support/FakeCorrectionMonitor.h"
#include "support/FakeDesktopPermissions.h"
#include "support/FakeGlobalShortcuts.h"
#include "support/FakeSettingsWindow.h"
#include "support/FakeEngineMaker.h"
#include "support/FakeFloatingPanel.h"
#include "support/FakeRelayServices.h"
#include "support/FakeTextInsertion.h"
#include "support/FakeUsageRecorder.h"
#include "support/FakeUserNotifier.h"
#include "support/InMemorySettings.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"

namespace wistrel::test {

// One AppState over fakes of everything it drives, in virtual time, with its
// log in a temp folder. The relay engine is the default choice (a stored,
// fresh token); engines come from `engines`.
class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh AppState world: new fakes, a new log folder (table cases).
    void restart();

    // Makes the AppState (tests may script the fakes first).
    void makeAppState(EngineFactory factory = nullptr);
    // Makes it with the whole initialiser (AppState::create), a hotkey manager
    // over `shortcuts` and the settings window; background jobs are kept in
    // `backgroundJobs` for the test to run.
    void createAppState(EngineFactory factory = nullptr);
    // The test doubles every AppState of the fixture is made with.
    AppStateDependencies dependencies();

    // The hotkey manager's side of a press and a release, with its records.
    void pressKey();
    void releaseKey();

    void advance(Duration delta) { executor->advanceBy(delta); }
    void settle() { executor->runUntilIdle(); }
    // Settles, running the background jobs as they come (createAppState's).
    void runBackgroundJobs();

    // Press, let the engine start (at once), and run until recording.
    void startRecording();
    // A compose-mode dictation of `text` that leaves the panel holding it,
    // with the panel's callbacks installed; returns within 1 ms of the
    // inactivity timer's start.
    void composeText(const std::string& text);
    // The computer sleeps for `delta`: the executor's clock stands still, the
    // sleep-counting clock moves on.
    void sleepComputer(Duration delta) { sleptFor_ += delta; }
    // Holds the key `held` after the start, releases it and runs the stop.
    void holdAndRelease(std::chrono::milliseconds held);

    std::shared_ptr<ScriptedEngine> lastEngine() const;
    // The records written since the start of the case, in order.
    std::vector<nlohmann::json> records() const;
    std::vector<std::string> events() const;
    std::vector<nlohmann::json> records(const std::string& event) const;

    static SessionTarget textFieldTarget(const std::string& bundle = "org.example.Editor");

    std::shared_ptr<ManualExecutor> executor;
    std::shared_ptr<InMemorySettings> settings;
    std::shared_ptr<FakeAudioCapture> audio;
    std::shared_ptr<FakeFloatingPanel> panel;
    std::shared_ptr<FakeCorrectionMonitor> corrections;
    std::shared_ptr<FakeUsageRecorder> usage;
    std::shared_ptr<FakeRelayServices> relay;
    std::shared_ptr<FakeTextInsertion> inserter;
    std::shared_ptr<FakeUserNotifier> notifier;
    std::shared_ptr<FakeEngineMaker> engines;
    std::shared_ptr<FakeGlobalShortcuts> shortcuts;
    std::shared_ptr<FakeSettingsWindow> settingsWindow;
    std::shared_ptr<FakeDesktopPermissions> permissions;
    std::vector<std::function<void()>> backgroundJobs;
    std::shared_ptr<AppState> app;
    AppState::KeyCallbacks keys;

private:
    void begin();
    void end();

    Duration sleptFor_{};
    std::unique_ptr<TempDir> dir_;
    Platform previous_;
};

}  // namespace wistrel::test
