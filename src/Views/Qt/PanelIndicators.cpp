/*
 * Paints the recording and progress indicators of the panels. The waveform and the spinner each
 * advance a counter on their own timer and ask for a repaint, and painting derives the picture
 * from that counter alone. Their timers run only between the show and hide events, so a hidden
 * indicator causes no wake-ups. The dot is still and needs no timer.
 */
#include "Views/Qt/PanelIndicators.h"

#include <cmath>

#include <QPainter>

namespace wistrel {

QColor panelRed() { return QColor(255, 59, 48); }

RecordingWaveform::RecordingWaveform(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, [this] {
        phase_ = (phase_ + 1) % 60;
        update();
    });
}

void RecordingWaveform::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    constexpr int bars = 5;
    const double barWidth = 4;
    const double gap = (width() - bars * barWidth) / (bars - 1);
    // Each bar trails its left neighbour by 3 phases, which is 270 ms at 90 ms a tick.
    for (int i = 0; i < bars; ++i) {
        // Bars light up one after another, the classic iterative waveform.
        const double wave = 0.5 + 0.5 * std::sin((phase_ - i * 3) * 0.45);
        const double base = (i == 2 ? 1.0 : (i == 1 || i == 3) ? 0.75 : 0.45);
        // wave runs from 0 to 1, so a bar moves between 45% and 100% of its base height; only the
        // middle one reaches the full height of the widget.
        const double h = height() * base * (0.45 + 0.55 * wave);
        QColor colour = panelRed();
        colour.setAlphaF(0.45 + 0.55 * wave);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(i * (barWidth + gap), (height() - h) / 2, barWidth, h), 2, 2);
    }
}

void RecordingWaveform::showEvent(QShowEvent*) { timer_.start(); }
void RecordingWaveform::hideEvent(QHideEvent*) { timer_.stop(); }

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::PlaceholderText), 2, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // The inset leaves room for the pen, which is 2 wide and centred on the arc.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated start turns the
    // arc clockwise. It spans 270 degrees and goes round in 12 ticks, or 720 ms.
    p.drawArc(r, -angle_ * 16, 270 * 16);
}

void Spinner::showEvent(QShowEvent*) { timer_.start(); }
void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

RecordingDot::RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(sizeHint()); }

void RecordingDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(panelRed());
    p.drawEllipse(rect());
}

}  // namespace wistrel
