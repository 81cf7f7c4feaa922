#include "Views/Qt/QtPanelWindow.h"

#include <chrono>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QTimer>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

#include "Views/Qt/FloatingWindowView.h"
#include "Views/Qt/X11PanelHints.h"

namespace wistrel {

namespace {

// X11 key codes of the ANSI keyboard's Z, E and T keys.
constexpr quint32 keyCodeZ = 52;
constexpr quint32 keyCodeE = 26;
constexpr quint32 keyCodeT = 28;

ComposePanel::KeyPress keyPressOf(const QKeyEvent& event) {
    using Key = ComposePanel::Key;
    ComposePanel::KeyPress press{.command = event.modifiers().testFlag(Qt::ControlModifier)};
    switch (event.key()) {
    case Qt::Key_Escape:
        press.key = Key::escape;
        return press;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        press.key = Key::returnKey;
        return press;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:  // Shift+Tab
        press.key = Key::tab;
        return press;
    case Qt::Key_Space:
        press.key = Key::space;
        return press;
    default:
        break;
    }
    // Letters by position, whatever the layout; by the key itself only when
    // the event carries no key code.
    if (const quint32 code = event.nativeScanCode(); code != 0) {
        press.key = code == keyCodeZ ? Key::z : code == keyCodeE ? Key::e : code == keyCodeT ? Key::t : Key::other;
    } else {
        const int key = event.key();
        press.key = key == Qt::Key_Z ? Key::z : key == Qt::Key_E ? Key::e : key == Qt::Key_T ? Key::t : Key::other;
    }
    return press;
}

// Reads every key press meant for a widget of the panel before the widget
// does, so that focus navigation, buttons, the text editor and shortcuts get
// only what the panel leaves them; and notices the editor taking the focus.
class ComposeKeyFilter : public QObject {
public:
    ComposeKeyFilter(std::shared_ptr<ComposePanel> keys, PanelWidget* panel, FloatingWindowView* view)
        : QObject(panel), keys_(std::move(keys)), panel_(panel), view_(view) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::FocusIn) {
            if (view_ && object == view_->editor()) keys_->textViewBecameFirstResponder();
            return false;
        }
        if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
        auto* widget = object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
        if (!widget || widget->window() != panel_) return false;
        const auto press = keyPressOf(*static_cast<QKeyEvent*>(event));
        if (type == QEvent::ShortcutOverride) {
            // Accepted, the press is delivered as a key press instead of
            // triggering a shortcut.
            if (!keys_->consumes(press)) return false;
            event->accept();
            return true;
        }
        return keys_->sendEvent(press) || keys_->keyDown(press);
    }

private:
    std::shared_ptr<ComposePanel> keys_;
    PanelWidget* panel_;
    QPointer<FloatingWindowView> view_;
};

QRect toQRect(const PanelRect& r) { return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height)); }

// How long an activation waits for the window manager to map the panel, and
// how often it looks meanwhile beside the panel's expose.
constexpr int kMapPatienceMs = 1000;
constexpr int kMapCheckIntervalMs = 20;

// Activates the panel's window with a current user time once the window
// manager has mapped it, through the event loop: on the window's expose or
// a short check. Without a map in time, the activation Qt asked for is all.
class ActivationOnceMapped : public QObject {
public:
    explicit ActivationOnceMapped(QWidget* panel) : QObject(panel), panel_(panel) {
        if (QWindow* handle = panel->windowHandle()) handle->installEventFilter(this);
        auto* check = new QTimer(this);
        connect(check, &QTimer::timeout, this, [this] { activateIfMapped(); });
        check->start(kMapCheckIntervalMs);
        waited_.start();
        activateIfMapped();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) activateIfMapped();
        return false;
    }

private:
    void activateIfMapped() {
        if (done_) return;
        const bool mapped = X11PanelHints::isViewable(panel_->winId());
        if (mapped) X11PanelHints::activateWithUserTime(panel_->winId());
        if (mapped || waited_.elapsed() >= kMapPatienceMs) {
            done_ = true;
            deleteLater();
        }
    }

    QWidget* panel_;
    QElapsedTimer waited_;
    bool done_ = false;
};

}  // namespace

Qt::WindowFlags panelWindowFlags(bool compose) {
    Qt::WindowFlags flags = Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowCloseButtonHint;
    // The text must reach the application that has the focus.
    if (!compose) flags |= Qt::WindowDoesNotAcceptFocus;
    return flags;
}

void PanelWidget::closeEvent(QCloseEvent* event) {
    if (onClose) onClose();
    event->accept();
}

QtPanelWindow::QtPanelWindow(std::weak_ptr<FloatingWindowController> controller, bool compose,
                             std::shared_ptr<PanelDecorations> decorations)
    : decorations_(std::move(decorations)) {
    widget_ = new PanelWidget;
    widget_->setObjectName(compose ? QStringLiteral("ComposePanel") : QStringLiteral("DictationPanel"));
    if (!compose) widget_->setAttribute(Qt::WA_ShowWithoutActivating);
    widget_->setWindowFlags(panelWindowFlags(compose));
    const bool translucent = X11PanelHints::compositorRunning();
    if (translucent) widget_->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(widget_);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new FloatingWindowView(controller, translucent, widget_);
    layout->addWidget(view_);
    widget_->setMinimumSize(300, 150);
    widget_->resize(400, 250);
    widget_->onClose = [this] {
        if (onWillClose) onWillClose();
    };

    if (X11PanelHints::available()) {
        const WId id = widget_->winId();
        X11PanelHints::markFloatingPanel(id);
        decorations_->ask(widget_);
        answered_ = QObject::connect(decorations_.get(), &PanelDecorations::answered, widget_, [this] { placeAgain(); });
    }
    if (compose) {
        keys_ = std::make_shared<ComposePanel>();
        keys_->focusContentView = [this] { focusContent(); };
        new ComposeKeyFilter(keys_, widget_, view_);
    }
}

QtPanelWindow::~QtPanelWindow() {
    QObject::disconnect(answered_);
    if (keys_) keys_->focusContentView = nullptr;
    if (!widget_) return;
    widget_->onClose = nullptr;
    widget_->hide();
    // A later deletion needs a running event loop: once the loop has ended
    // (the application quitting) the widget goes now.
    if (QThread::currentThread()->loopLevel() > 0) {
        widget_->deleteLater();
    } else {
        delete widget_.data();
    }
}

std::optional<QMargins> QtPanelWindow::decorations() const {
    if (widget_->isVisible()) {
        const QRect outer = widget_->frameGeometry();
        const QRect inner = widget_->geometry();
        const QMargins seen(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                            outer.bottom() - inner.bottom());
        if (!seen.isNull()) {
            decorations_->learn(seen);
            return seen;
        }
    }
    return decorations_->margins();  // none reported yet
}

void QtPanelWindow::placeAgain() {
    if (!widget_ || !placedWithoutDecorations_) return;
    if (frameSize_) widget_->resize(QRect(QPoint(), *frameSize_).marginsRemoved(decorations().value_or(QMargins())).size());
    if (origin_) setFrameOrigin(*origin_);
}

PanelRect QtPanelWindow::frame() const {
    if (!widget_) return {};
    if (widget_->isVisible()) {
        const QRect f = widget_->frameGeometry();
        decorations();
        return {double(f.x()), double(f.y()), double(f.width()), double(f.height())};
    }
    // Not shown yet: the frame it will get, with the decorations panels have.
    const QRect f = widget_->geometry().marginsAdded(decorations().value_or(QMargins()));
    return {double(f.x()), double(f.y()), double(f.width()), double(f.height())};
}

void QtPanelWindow::setFrame(const PanelRect& frame) {
    if (!widget_) return;
    const QRect r = toQRect(frame);
    frameSize_ = r.size();
    widget_->resize(r.marginsRemoved(decorations().value_or(QMargins())).size());
    setFrameOrigin({frame.x, frame.y});
}

void QtPanelWindow::setFrameOrigin(PanelPoint origin) {
    if (!widget_) return;
    // The client's own position: before a window is first mapped Qt knows no
    // decorations, and a frame position would land on the client instead.
    const auto known = decorations();
    origin_ = origin;
    placedWithoutDecorations_ = !known;
    const QMargins m = known.value_or(QMargins());
    const QPoint client(qRound(origin.x) + m.left(), qRound(origin.y) + m.top());
    if (QWindow* handle = widget_->windowHandle()) {
        handle->setPosition(client);
    } else {
        widget_->move(client);
    }
}

double QtPanelWindow::alpha() const { return widget_ ? widget_->windowOpacity() : 0; }

void QtPanelWindow::setAlpha(double alpha) {
    if (!widget_) return;
    if (fade_) fade_->stop();
    widget_->setWindowOpacity(alpha);
}

void QtPanelWindow::animateAlpha(double alpha, Duration duration) {
    if (!widget_) return;
    if (fade_) fade_->stop();
    fade_ = new QPropertyAnimation(widget_, "windowOpacity", widget_);
    fade_->setDuration(int(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
    fade_->setStartValue(widget_->windowOpacity());
    fade_->setEndValue(alpha);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
}

void QtPanelWindow::showOnce() {
    if (!widget_->isVisible()) widget_->show();
}

void QtPanelWindow::orderFrontRegardless() {
    if (!widget_) return;
    showOnce();
    widget_->raise();
}

void QtPanelWindow::makeKeyAndOrderFront() {
    if (!widget_) return;
    showOnce();
    widget_->raise();
    widget_->activateWindow();
    if (X11PanelHints::available()) {
        delete activation_;
        activation_ = new ActivationOnceMapped(widget_);
    }
}

void QtPanelWindow::focusContent() {
    if (view_) {
        view_->setFocus(Qt::OtherFocusReason);
    } else if (widget_) {
        widget_->setFocus(Qt::OtherFocusReason);
    }
}

void QtPanelWindow::detachContent() {
    if (!view_) return;
    view_->hide();
    view_->deleteLater();
    view_ = nullptr;
}

void QtPanelWindow::close() {
    if (widget_) widget_->close();
}

}  // namespace wistrel
