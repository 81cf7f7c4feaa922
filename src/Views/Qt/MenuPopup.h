#pragma once

#include <QFrame>

#include "Runtime/Property.h"
#include "Views/MenuBarView.h"

class QPushButton;
class QVBoxLayout;

namespace wistrel {

// The tray icon's popup: the menu view model drawn as a small window next to
// the icon. It closes when it loses the focus; Ctrl+, and Ctrl+Q press its
// two buttons.
class MenuPopup : public QFrame {
    Q_OBJECT

public:
    explicit MenuPopup(MenuBarView view, QWidget* parent = nullptr);
    ~MenuPopup() override;

    // Shown next to `anchor` (the tray icon's area on the screen; empty when
    // the tray does not tell), inside the screen's available area.
    void popUp(const QRect& anchor);

    // Draws the view model's content afresh.
    void refresh();

    // The content drawn last (tests).
    const MenuBarContent& content() const { return content_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QPushButton* quitButton() const { return quitButton_; }

signals:
    void settingsRequested();
    void quitRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void clearContent();

    MenuBarView view_;
    MenuBarContent content_;
    Subscription subscription_;
    QVBoxLayout* contentLayout_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
};

}  // namespace wistrel
