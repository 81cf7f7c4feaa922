#include "Views/WaveformCursorIcon.h"

namespace wistrel::WaveformCursorIcon {

Shape layout(const std::vector<double>& fractions) {
    Shape shape;
    const auto n = static_cast<double>(fractions.size());
    const double contentWidth = fractions.empty() ? 0 : n * kBarWidth + (n - 1) * kBarGap;
    for (std::size_t i = 0; i < fractions.size(); ++i) {
        const double height = fractions[i] * 11 + 3;
        shape.bars.push_back({static_cast<double>(i) * (kBarWidth + kBarGap), (kImageHeight - height) / 2, kBarWidth,
                              height});
    }
    shape.cursor = {contentWidth + kCursorGap, 0, kCursorWidth, kImageHeight};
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

}  // namespace wistrel::WaveformCursorIcon
