/*
 * Computes the geometry of the two tray-icon shapes and writes either one out as SVG text.
 * layout() turns height fractions into bars and a cursor, in points with y growing upwards.
 * shape() picks one of two layouts, each computed at its first use and kept for the rest of the
 * run, and svg() centres that layout on a square canvas and flips it to SVG's downward y.
 */
#include "Views/WaveformCursorIcon.h"

#include <charconv>

namespace wistrel::WaveformCursorIcon {

Shape layout(const std::vector<double>& fractions) {
    Shape shape;
    const auto n = static_cast<double>(fractions.size());
    // n bars have n - 1 gaps between them: six bars take 6 x 1.5 + 5 x 1.5 = 16.5. An empty list
    // is handled apart, as the formula would give -1.5 for it.
    const double contentWidth = fractions.empty() ? 0 : n * kBarWidth + (n - 1) * kBarGap;
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        // Fraction 0 still gives a bar 3 high and fraction 1 fills all 14; 0.22 gives 5.42, placed
        // at y = 4.29.
        const double height = fractions[i] * 11 + 3;
        shape.bars.push_back({static_cast<double>(i) * (kBarWidth + kBarGap), (kImageHeight - height) / 2, kBarWidth,
                              height});
    }
    shape.cursor = {contentWidth + kCursorGap, 0, kCursorWidth, kImageHeight};
    // For six bars this is 2.5 + 16.5 + 1.5 = 20.5, with the cursor starting at x = 19.
    shape.width = kCursorGap + contentWidth + kCursorWidth;
    shape.height = kImageHeight;
    return shape;
}

namespace {

const Shape& recordingShape() {
    static const Shape shape = layout({kRecordingFractions.begin(), kRecordingFractions.end()});
    return shape;
}

const Shape& idleShape() {
    static const Shape shape = layout({kIdleFractions.begin(), kIdleFractions.end()});
    return shape;
}

}  // namespace

const Shape& shape(bool isRecording) { return isRecording ? recordingShape() : idleShape(); }

namespace {

// Shortest round-trip text of a number, independent of the process locale.
std::string number(double value) {
    // The shortest form of a double needs at most 24 characters, so 32 suffice.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

}  // namespace

std::string svg(bool isRecording, const std::string& color, double size) {
    const Shape& s = shape(isRecording);
    // On a canvas of 22 the offsets are 0.75 and 4; a canvas smaller than the shape makes them
    // negative.
    const double dx = (size - s.width) / 2;
    const double dy = (size - s.height) / 2;
    // SVG's y grows downwards.
    auto rect = [&](const Rect& r, double radius) {
        std::string out = "<rect x=\"" + number(dx + r.x) + "\" y=\"" + number(dy + s.height - r.y - r.height) +
                          "\" width=\"" + number(r.width) + "\" height=\"" + number(r.height) + "\"";
        if (radius > 0) out += " rx=\"" + number(radius) + "\" ry=\"" + number(radius) + "\"";
        return out + "/>\n";
    };
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(size) + "\" height=\"" +
                      number(size) + "\" viewBox=\"0 0 " + number(size) + " " + number(size) + "\">\n<g fill=\"" +
                      color + "\">\n";
    for (const auto& bar : s.bars) out += rect(bar, kBarCornerRadius);
    out += rect(s.cursor, 0);
    return out + "</g>\n</svg>\n";
}

}  // namespace wistrel::WaveformCursorIcon
