#pragma once

#include <memory>
#include <optional>

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "Views/ComposePanel.h"
#include "Views/PanelWindows.h"
#include "Views/Qt/FloatingWindowView.h"

class QPropertyAnimation;

namespace wistrel {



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
                  std::shared_ptr<std::optional<QMargins>> decorations);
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
    QMargins decorations() const;
    void showOnce();

    QPointer<PanelWidget> widget_;
    QPointer<FloatingWindowView> view_;
    QPointer<QPropertyAnimation> fade_;
    std::shared_ptr<ComposePanel> keys_;
    std::shared_ptr<std::optional<QMargins>> decorations_;
};

}  // namespace wistrel
