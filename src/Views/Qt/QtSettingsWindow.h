#pragma once

#include <QWidget>

#include <memory>

#include "Runtime/Property.h"
#include "Views/SettingsView.h"

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace wistrel {

class CheckForUpdatesButton;

// The settings window: the six sections of the settings view model in Qt
// Widgets. Every widget shows what the view model's content says; only the
// user's own edits (clicks, a picked row, a recorded key) reach the view
// model, never a value the window sets itself.
class QtSettingsWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kWindowTitle = "Settings";

    explicit QtSettingsWindow(std::shared_ptr<SettingsView> view, QWidget* parent = nullptr);
    ~QtSettingsWindow() override;

    // Shows the window (or brings it forward) and activates it 0.1 s later.
    void present();

    const std::shared_ptr<SettingsView>& view() const { return view_; }

    // Draws the view model's content afresh.
    void refresh();

signals:
    // The user closed the window.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* section(const std::string& header, QWidget* body);
    QWidget* buildHotkey();
    QWidget* buildSpeech();
    QWidget* buildGeneral();
    QWidget* buildPermissions();
    QWidget* buildLogs();
    QWidget* buildAbout();

    std::shared_ptr<SettingsView> view_;
    Subscription subscription_;
    std::vector<QLabel*> headers_;

    QLabel* hotkeyLabel_ = nullptr;
    QKeySequenceEdit* hotkeyEdit_ = nullptr;
    // The recorder's last key was a lone modifier: it emptied itself to record
    // a new shortcut that never came.
    bool hotkeyRecordingUnfinished_ = false;
    QLabel* hotkeyProblem_ = nullptr;
    QLabel* hotkeyCaption_ = nullptr;

    QCheckBox* onDeviceToggle_ = nullptr;
    QWidget* onDeviceBox_ = nullptr;
    QLabel* onDeviceStatus_ = nullptr;
    QLabel* onDeviceExplanation_ = nullptr;
    QPushButton* openDictationSettings_ = nullptr;
    QWidget* connectionBox_ = nullptr;
    QLabel* connectionTitle_ = nullptr;
    QProgressBar* connectionProgress_ = nullptr;
    QLabel* connectionStatus_ = nullptr;
    QPushButton* retry_ = nullptr;

    QLabel* languageLabel_ = nullptr;
    QComboBox* language_ = nullptr;
    QLabel* autoDetectWarning_ = nullptr;
    QCheckBox* smartPolish_ = nullptr;
    QLabel* smartPolishCaption_ = nullptr;
    QCheckBox* composeMode_ = nullptr;
    QLabel* composeModeCaption_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* launchAtLoginHint_ = nullptr;
    QLabel* launchAtLoginError_ = nullptr;

    struct PermissionWidgets {
        QLabel* title = nullptr;
        QLabel* status = nullptr;
        QWidget* buttons = nullptr;
        QPushButton* request = nullptr;
        QPushButton* refresh = nullptr;
    };
    PermissionWidgets accessibility_;
    PermissionWidgets microphone_;

    QPushButton* copyLogs_ = nullptr;
    QPushButton* openLogFolder_ = nullptr;
    QLabel* logsCaption_ = nullptr;

    QLabel* versionTitle_ = nullptr;
    QLabel* version_ = nullptr;
    CheckForUpdatesButton* checkForUpdates_ = nullptr;
};

}  // namespace wistrel
