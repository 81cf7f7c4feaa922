/*
 * Makes the dictation and compose panels and answers what their controller asks of the desktop:
 * pointer, screens, window order and activation. Both kinds go through make(), which hands each
 * panel the same PanelDecorations, so frame margins learned through one panel serve the next.
 */
#include "Views/Qt/QtPanelWindows.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "Views/Qt/QtPanelWindow.h"

namespace wistrel {

namespace {

PanelRect toPanelRect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

}  // namespace

QtPanelWindows::QtPanelWindows(std::shared_ptr<Workspace> workspace) : workspace_(std::move(workspace)) {
    // Asked with the dictation panel's flags before a panel exists; the answer lands in the object
    // that make() shares out.
    decorations_->askAhead(panelWindowFlags(false));
}

std::shared_ptr<PanelWindow> QtPanelWindows::make(std::weak_ptr<FloatingWindowController> controller, bool compose) {
    return std::make_shared<QtPanelWindow>(std::move(controller), compose, decorations_);
}

std::shared_ptr<PanelWindow> QtPanelWindows::makeDictationPanel(std::weak_ptr<FloatingWindowController> controller) {
    return make(std::move(controller), false);
}

std::shared_ptr<PanelWindow> QtPanelWindows::makeComposePanel(std::weak_ptr<FloatingWindowController> controller) {
    return make(std::move(controller), true);
}

PanelPoint QtPanelWindows::pointerLocation() {
    const QPoint p = QCursor::pos();
    return {double(p.x()), double(p.y())};
}

std::vector<PanelScreen> QtPanelWindows::screens() {
    std::vector<PanelScreen> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    // The primary screen goes first and the loop skips it, so it is listed once. With no screen at
    // all the result is empty.
    if (primary) out.push_back({toPanelRect(primary->geometry()), toPanelRect(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary) out.push_back({toPanelRect(screen->geometry()), toPanelRect(screen->availableGeometry())});
    }
    return out;
}

void QtPanelWindows::orderSettingsWindowsBack(const PanelWindow& except) {
    const QWidget* keep = nullptr;
    // If `except` is another kind of PanelWindow, keep stays null and no window is spared.
    if (const auto* panel = dynamic_cast<const QtPanelWindow*>(&except)) keep = panel->widget();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != keep && window->isVisible() && window->objectName() == QLatin1String(settingsWindowName)) {
            window->lower();
        }
    }
}

void QtPanelWindows::activateTarget(std::int32_t pid, std::uint64_t windowId) {
    // Without a workspace the request is dropped.
    if (workspace_) workspace_->activate(pid, windowId);
}

}  // namespace wistrel
