#include "Views/Qt/PanelDecorations.h"

#include <QCoreApplication>

#include "Views/Qt/X11PanelHints.h"

namespace wistrel {

namespace {

// How often the answer is looked for, and for how long: a window manager
// answers within milliseconds, and more than this on a loaded machine.
constexpr int kCheckIntervalMs = 10;
constexpr int kPatienceMs = 2000;

}  // namespace

PanelDecorations::PanelDecorations() {
    poll_.setInterval(kCheckIntervalMs);
    connect(&poll_, &QTimer::timeout, this, [this] { check(); });
}

PanelDecorations::~PanelDecorations() {
    if (probe_ && QCoreApplication::instance()) delete probe_;
}

void PanelDecorations::askAhead(Qt::WindowFlags flags) {
    if (margins_ || unanswered_ || asked_ || !X11PanelHints::available()) return;
    probe_ = new QWidget(nullptr, flags);
    probe_->setObjectName(QStringLiteral("PanelDecorationsProbe"));
    X11PanelHints::markFloatingPanel(probe_->winId());
    ask(probe_);
    if (!asked_) close();
}

void PanelDecorations::ask(QWidget* window) {
    if (margins_ || unanswered_ || asked_ || !window || !X11PanelHints::available()) return;
    if (!X11PanelHints::requestFrameExtents(window->winId())) return;
    asked_ = window;
    waited_.start();
    poll_.start();
}

void PanelDecorations::check() {
    if (!asked_) {  // the window went before the answer came: ask with the next
        close();
        return;
    }
    if (const auto extents = X11PanelHints::frameExtents(asked_->winId())) {
        margins_ = extents;
        close();
        emit answered();
        return;
    }
    if (waited_.elapsed() >= kPatienceMs) {
        unanswered_ = true;
        close();
    }
}

void PanelDecorations::close() {
    poll_.stop();
    asked_ = nullptr;
    delete probe_;
}

}  // namespace wistrel
