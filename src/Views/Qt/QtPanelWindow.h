#pragma once

#include <memory>
#include <optional>

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "Views/ComposePanel.h"
#include "Views/PanelWindows.h"
#include "Views/Qt/FloatingWindowView.h"
#include "Views/Qt/PanelDecorations.h"

class QPropertyAnimation;

namespace wistrel {

// A panel's window flags: a tool window above the others with a title bar and
// a close control; the dictation panel never takes the focus.
Qt::WindowFlags panelWindowFlags(bool compose);

// The top-level widget of a panel; reports its closing.
class PanelWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// One floating panel: a PanelWidget hosting the panel view, and for the
// compose panel the keys, read before any widget of the panel sees them.
class QtPanelWindow : public PanelWindow {
public:
    // `decorations`: the window manager's frame margins, shared by the panels.
    QtPanelWindow(std::weak_ptr<FloatingWindowController> controller, bool compose,
                  std::shared_ptr<PanelDecorations> decorations);
    ~QtPanelWindow() override;

    PanelRect frame() const override;
    void setFrame(const PanelRect& frame) override;
    void setFrameOrigin(PanelPoint origin) override;
    double alpha() const override;
    void setAlpha(double alpha) override;
    void animateAlpha(double alpha, Duration duration) override;
    void orderFrontRegardless() override;
    void makeKeyAndOrderFront() override;
    void focusContent() override;
    void detachContent() override;
    void close() override;
    ComposePanel* composePanel() override { return keys_.get(); }

    PanelWidget* widget() const { return widget_; }
    FloatingWindowView* view() const { return view_; }

private:
    // The decorations as far as they are known.
    std::optional<QMargins> decorations() const;
    void showOnce();
    // Places the panel again where it was asked to be, once the window
    // manager told the decorations it was placed without.
    void placeAgain();

    QPointer<PanelWidget> widget_;
    QPointer<FloatingWindowView> view_;
    QPointer<QPropertyAnimation> fade_;
    std::shared_ptr<ComposePanel> keys_;
    std::shared_ptr<PanelDecorations> decorations_;
    QMetaObject::Connection answered_;
    QPointer<QObject> activation_;
    // The frame asked for last, and whether it was placed without decorations.
    std::optional<PanelPoint> origin_;
    std::optional<QSize> frameSize_;
    bool placedWithoutDecorations_ = false;
};

}  // namespace wistrel
