#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>

namespace wistrel {

// The tray icon of the waveform shapes. Each icon is made once (thread-safe)
// and kept; it draws itself at whatever size and device pixel ratio it is
// asked for, as a template: only its alpha comes from the shape, its colour is
// the tray's text colour (the application palette's window text).
namespace WaveformIcon {

// The same object for the same flag on every call.
const QIcon& makeImage(bool isRecording);

// The shape's size in points: 20.5 x 14.
QSizeF pointSize();

// The shape drawn at `scale` pixels per point in `color` on transparency,
// top-left anchored: pixel rows grow downwards from the shape's top edge.
QImage render(bool isRecording, qreal scale, const QColor& color);

}  // namespace WaveformIcon

}  // namespace wistrel
