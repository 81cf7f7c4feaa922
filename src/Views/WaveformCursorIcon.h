#pragma once

#include <array>
#include <string>
#include <vector>

namespace wistrel {

// The tray icon's two shapes: six rounded bars like an audio waveform and a
// full-height cursor bar after them, in points with y growing upwards.
namespace WaveformCursorIcon {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

struct Shape {
    std::vector<Rect> bars;  // rounded, radius kBarCornerRadius
    Rect cursor;             // square corners
    double width = 0;
    double height = 0;
};

inline constexpr double kBarWidth = 1.5;
inline constexpr double kBarGap = 1.5;
inline constexpr double kBarCornerRadius = 0.75;
inline constexpr double kImageHeight = 14;
inline constexpr double kCursorGap = 2.5;
inline constexpr double kCursorWidth = 1.5;

inline constexpr std::array<double, 6> kIdleFractions{0.22, 0.45, 0.3, 0.6, 0.25, 0.4};
inline constexpr std::array<double, 6> kRecordingFractions{0.55, 0.85, 0.4, 0.95, 0.5, 0.75};

// The geometry for a list of bar height fractions (height = fraction x 11 + 3,
// centred vertically).
Shape layout(const std::vector<double>& fractions);

// The recording or the idle shape, laid out once (thread-safe) and kept.
const Shape& shape(bool isRecording);

// The shape as an SVG document (the installed application icon), drawn in
// `color` on a square canvas of `size` points with the shape centred.
std::string svg(bool isRecording, const std::string& color, double size);

}  // namespace WaveformCursorIcon

}  // namespace wistrel
