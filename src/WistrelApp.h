#pragma once

#include <memory>

class QApplication;

namespace wistrel {

class AppState;
class AudioCapture;
class FeedUpdater;
class FloatingWindowController;
class MainThreadProbe;
class SettingsView;
class QtMainExecutor;
class QtSettingsWindow;
class TrayIcon;

// The composition root: builds the Linux implementations of the ports, the
// one AppState of the run, the updater, the tray icon and the settings window,
// and wires them together.
class WistrelApp {
public:
    explicit WistrelApp(QApplication& app);
    ~WistrelApp();

    // Runs until the user quits (or a termination signal), then shuts down in
    // order; the exit status.
    int run();

private:
    void installPlatform();
    void buildInterface();
    void showSettings();
    void quit();
    void shutDown();

    QApplication& app_;
    std::shared_ptr<QtMainExecutor> mainExecutor_;
    std::unique_ptr<MainThreadProbe> probe_;
    std::shared_ptr<AudioCapture> audio_;
    std::shared_ptr<FloatingWindowController> panelController_;
    std::shared_ptr<AppState> appState_;
    std::shared_ptr<FeedUpdater> updater_;
    std::shared_ptr<SettingsView> settingsView_;
    std::unique_ptr<QtSettingsWindow> settingsWindow_;
    std::unique_ptr<TrayIcon> tray_;
    // With no tray host the settings window is the only way to the user:
    // closing it ends the run.
    bool quitWhenSettingsClose_ = false;
    bool shutDown_ = false;
};

}  // namespace wistrel
