/*
 * Paints the waveform shape with QPainter, either through an icon engine or straight into an
 * image. Both routes end in paintShape, which fits the geometry into a target rectangle and fills
 * it with one colour. The engine holds nothing but the recording flag and looks up its colour at
 * each paint, so a changed palette shows the next time the icon is drawn. makeImage hands out one
 * of two icons, each built on first use.
 */
#include "Views/Qt/WaveformIcon.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include "Views/WaveformCursorIcon.h"

namespace wistrel::WaveformIcon {

namespace {

namespace Geometry = WaveformCursorIcon;

// Fills the shape into `target`, scaled to fit and centred.
void paintShape(QPainter& painter, const Geometry::Shape& shape, const QRectF& target, const QColor& color) {
    // The smaller ratio keeps the proportions. A 20.5 x 14 shape in a 22 x 22 target gets a scale
    // of about 1.07, fills the width and leaves about 3.5 units above and below.
    const qreal scale = std::min(target.width() / shape.width, target.height() / shape.height);
    const QPointF origin(target.x() + (target.width() - shape.width * scale) / 2,
                         target.y() + (target.height() - shape.height * scale) / 2);
    // The geometry's y grows upwards; the painter's downwards.
    auto toTarget = [&](const Geometry::Rect& r) {
        // Subtracting the height as well turns the bottom edge into the top one: in a shape 14
        // high, a bar with y 0 and height 4 starts 10 units down.
        return QRectF(origin.x() + r.x * scale, origin.y() + (shape.height - r.y - r.height) * scale, r.width * scale,
                      r.height * scale);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath bars;
    for (const auto& bar : shape.bars) {
        bars.addRoundedRect(toTarget(bar), Geometry::kBarCornerRadius * scale, Geometry::kBarCornerRadius * scale);
    }
    painter.drawPath(bars);
    painter.drawRect(toTarget(shape.cursor));
    painter.restore();
}

// Without a GUI application there is no palette to ask, so the colour is then black.
QColor templateColor() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return QGuiApplication::palette().color(QPalette::WindowText);
    }
    return Qt::black;
}

class WaveformIconEngine : public QIconEngine {
public:
    explicit WaveformIconEngine(bool isRecording) : isRecording_(isRecording) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = templateColor();
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.5);
        paintShape(*painter, Geometry::shape(isRecording_), rect, color);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // `size` is in device pixels; the pixmap keeps `scale` as its ratio.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap pixmap(size);
        // A new pixmap's pixels are undefined until they are filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        painter.end();
        // The ratio is set after painting. Set earlier, it would make the painter count in logical
        // units, and a 44 pixel rectangle at ratio 2 would reach far beyond the pixmap.
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QIconEngine* clone() const override { return new WaveformIconEngine(isRecording_); }
    QString key() const override { return QStringLiteral("WaveformIconEngine"); }

private:
    const bool isRecording_;
};

const QIcon& recordingIcon() {
    // QIcon takes ownership of the engine.
    static const QIcon icon(new WaveformIconEngine(true));
    return icon;
}

const QIcon& idleIcon() {
    static const QIcon icon(new WaveformIconEngine(false));
    return icon;
}

}  // namespace

const QIcon& makeImage(bool isRecording) { return isRecording ? recordingIcon() : idleIcon(); }

QSizeF pointSize() {
    const auto& shape = Geometry::shape(false);
    return {shape.width, shape.height};
}

QImage render(bool isRecording, qreal scale, const QColor& color) {
    const auto& shape = Geometry::shape(isRecording);
    // Sizes are rounded to whole pixels, while the target below keeps its fraction: a width of
    // 20.5 at scale 1 gives 21 columns, with half a column left empty on the right.
    QImage image(qRound(shape.width * scale), qRound(shape.height * scale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintShape(painter, shape, QRectF(0, 0, shape.width * scale, shape.height * scale), color);
    return image;
}

}  // namespace wistrel::WaveformIcon
