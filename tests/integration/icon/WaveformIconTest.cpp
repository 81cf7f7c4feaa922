/*
 * Draws the waveform icon and compares its pixels with the bar geometry from
 * WaveformCursorIcon::shape, so a change to one without the other fails here. The first test
 * samples the alpha of a large rendering for both flags. The others check that makeImage hands out
 * one shared icon per flag, and that its pixmaps follow the requested size, the pixel ratio and
 * the palette's text colour.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>

#include <cmath>

#include "Views/Qt/WaveformIcon.h"
#include "Views/WaveformCursorIcon.h"
#include "support/qt/OffscreenApplication.h"

namespace wistrel {
namespace {

// Ten pixels per point turn the 20.5 by 14 point icon into 205 by 140 pixels and put half-point
// edges on whole pixels.
constexpr qreal kScale = 10;

// An antialiased edge pixel counts as drawn from about half coverage.
bool opaque(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 127; }

// The opaque run of a pixel column: first row and row count.
std::pair<int, int> opaqueRun(const QImage& image, int x) {
    // An empty column gives {-1, 0}. The count covers all opaque rows, so it equals the length of
    // a run only where the column has a single one.
    int first = -1, count = 0;
    for (int y = 0; y < image.height(); ++y) {
        if (opaque(image, x, y)) {
            if (first < 0) first = y;
            ++count;
        }
    }
    return {first, count};
}

class WaveformIconTest : public ::testing::Test {
protected:
    // Qt needs an application object before pixmaps and palettes can be used.
    static void SetUpTestSuite() { test::offscreenApplication(); }
};

TEST_F(WaveformIconTest, RenderedPixelsMatchTheBarEdgesAndHeights) {
    for (bool isRecording : {false, true}) {
        SCOPED_TRACE(isRecording ? "recording" : "idle");
        const QImage image = WaveformIcon::render(isRecording, kScale, Qt::black);
        ASSERT_EQ(image.size(), QSize(205, 140));
        const auto& shape = WaveformCursorIcon::shape(isRecording);
        for (std::size_t i = 0; i < shape.bars.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& bar = shape.bars[i];
            const int left = static_cast<int>(std::lround(bar.x * kScale));
            // Column 7 is the middle of a bar 15 pixels wide, clear of the rounded corners. A bar
            // with y 4 and height 6 would start at row (14 - 4 - 6) * 10 = 40 and cover 60 rows.
            const auto [top, height] = opaqueRun(image, left + 7);
            // Rows grow downwards: the bar's top edge is 14 - (y + h) points down.
            EXPECT_NEAR(top, (14 - bar.y - bar.height) * kScale, 1.0);
            EXPECT_NEAR(height, bar.height * kScale, 1.0);
            // 15 pixels wide, then the gap.
            const int middle = static_cast<int>((14 - bar.y - bar.height / 2) * kScale);
            // Offsets 1 and 13 lie just inside the bar's columns 0 to 14; 16 and 28 lie near both
            // ends of the gap.
            EXPECT_TRUE(opaque(image, left + 1, middle));
            EXPECT_TRUE(opaque(image, left + 13, middle));
            EXPECT_FALSE(opaque(image, left + 16, middle));
            EXPECT_FALSE(opaque(image, left + 28, middle));
            // Rounded corners.
            EXPECT_FALSE(opaque(image, left, top));
        }
        // Nothing between the last bar (ends at 165) and the cursor bar (190..205).
        for (int x = 166; x < 190; ++x) EXPECT_EQ(opaqueRun(image, x).second, 0) << x;
        // The cursor bar: full height, square corners, up to the right edge.
        for (int x = 190; x < 205; ++x) EXPECT_EQ(opaqueRun(image, x), std::make_pair(0, 140)) << x;
        EXPECT_TRUE(opaque(image, 190, 0));
        EXPECT_TRUE(opaque(image, 204, 139));
    }
}

TEST_F(WaveformIconTest, EachFlagGivesTheSameIconObjectOfTwentyAndAHalfByFourteenPoints) {
    // Comparing addresses proves that makeImage returns a reference to one lasting icon, not a new
    // one per call.
    EXPECT_EQ(&WaveformIcon::makeImage(true), &WaveformIcon::makeImage(true));
    EXPECT_EQ(&WaveformIcon::makeImage(false), &WaveformIcon::makeImage(false));
    EXPECT_NE(WaveformIcon::makeImage(true).cacheKey(), WaveformIcon::makeImage(false).cacheKey());
    EXPECT_EQ(WaveformIcon::pointSize(), QSizeF(20.5, 14));
}

TEST_F(WaveformIconTest, DrawsForTheTraySizeAndPixelRatioInTheTextColour) {
    QPalette palette = QGuiApplication::palette();
    // The icon may already exist from an earlier test, so the colour has to be read when a pixmap
    // is drawn, not when the icon is made.
    palette.setColor(QPalette::WindowText, QColor(200, 30, 40));
    QGuiApplication::setPalette(palette);
    for (qreal ratio : {1.0, 2.0}) {
        SCOPED_TRACE(ratio);
        // 41 by 28 is twice the icon's point size, so x 39.5 is 19.75 points, inside the cursor
        // bar that spans 19 to 20.5.
        const QPixmap pixmap = WaveformIcon::makeImage(false).pixmap(QSize(41, 28), ratio);
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(41, 28));
        EXPECT_EQ(pixmap.size(), QSize(41, 28) * ratio);
        const QImage image = pixmap.toImage();
        // The cursor bar's middle, drawn in the palette's text colour.
        const QColor cursor = image.pixelColor(static_cast<int>(39.5 * ratio), image.height() / 2);
        EXPECT_EQ(cursor.alpha(), 255);
        EXPECT_EQ(cursor.rgb(), QColor(200, 30, 40).rgb());
        // x 36 is 18 points, in the gap between the last bar's end at 16.5 and the cursor bar at
        // 19, so it stays transparent.
        EXPECT_EQ(image.pixelColor(static_cast<int>(36 * ratio), image.height() / 2).alpha(), 0);
    }
}

}  // namespace
}  // namespace wistrel
