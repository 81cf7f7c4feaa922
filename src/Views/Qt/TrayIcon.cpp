/*
 * Ties the system tray icon to the popup, a context menu and the recording state. Popup and
 * context menu both end in the same two signals, settingsRequested and quitRequested, so a
 * listener need not know which was used. App state changes run updateImage(), which swaps the icon
 * only when recording starts or stops.
 */
#include "Views/Qt/TrayIcon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "Views/Localization.h"
#include "Views/Qt/MenuPopup.h"
#include "Views/Qt/WaveformIcon.h"

namespace wistrel {

TrayIcon::TrayIcon(MenuBarView view, QObject* parent)
    : QObject(parent),
      app_(view.app()),
      popup_(std::make_unique<MenuPopup>(std::move(view))),
      contextMenu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
    connect(popup_.get(), &MenuPopup::settingsRequested, this, &TrayIcon::settingsRequested);
    connect(popup_.get(), &MenuPopup::quitRequested, this, &TrayIcon::quitRequested);

    auto* settings = contextMenu_->addAction(QString::fromStdString(Localization::text("Settings...")));
    auto* quit = contextMenu_->addAction(QString::fromStdString(Localization::text("Quit")));
    connect(settings, &QAction::triggered, this, &TrayIcon::settingsRequested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    // The tray icon does not take ownership of the menu, so contextMenu_ must outlive tray_;
    // members are destroyed in reverse order of declaration.
    tray_->setContextMenu(contextMenu_.get());
    tray_->setToolTip(QStringLiteral("Wistrel"));

    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) openPopup();
    });
    subscription_ = app_.observe([this] { updateImage(); });
    // Starts with the opposite of the real state, so the first updateImage() sees a difference and
    // sets an icon.
    recordingShape_ = !app_.isRecording();
    updateImage();
}

TrayIcon::~TrayIcon() = default;

bool TrayIcon::isTrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void TrayIcon::show() { tray_->show(); }

void TrayIcon::openPopup() { popup_->popUp(tray_->geometry()); }

void TrayIcon::updateImage() {
    const bool recording = app_.isRecording();
    if (recording == recordingShape_) return;
    recordingShape_ = recording;
    tray_->setIcon(WaveformIcon::makeImage(recording));
}

}  // namespace wistrel
