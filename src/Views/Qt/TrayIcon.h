#pragma once

#include <QObject>

#include <memory>

#include "Runtime/Property.h"
#include "Views/MenuBarView.h"

class QMenu;
class QSystemTrayIcon;

namespace wistrel {

class MenuPopup;

// The tray icon: the waveform image of the recording state, a left click
// opens the menu popup next to it, a right click a context menu with
// "Settings..." and "Quit".
class TrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(MenuBarView view, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether a tray host is there to show the icon.
    static bool isTrayAvailable();

    void show();
    bool isRecordingShape() const { return recordingShape_; }
    MenuPopup* popup() const { return popup_.get(); }
    QMenu* contextMenu() const { return contextMenu_.get(); }
    QSystemTrayIcon* systemTrayIcon() const { return tray_.get(); }

    // Opens the popup as a left click does.
    void openPopup();

signals:
    void settingsRequested();
    void quitRequested();

private:
    void updateImage();

    PublishedState app_;
    std::unique_ptr<MenuPopup> popup_;
    std::unique_ptr<QMenu> contextMenu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    Subscription subscription_;
    bool recordingShape_ = false;
};

}  // namespace wistrel
