#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Views/WaveformCursorIcon.h"

namespace wistrel {
namespace {

namespace Icon = WaveformCursorIcon;

TEST(WaveformShapeTest, BarsHaveTheDocumentedHeightsAndLowerEdges) {
    struct Case {
        bool isRecording;
        std::vector<double> heights;
        std::vector<double> lowerEdges;
    };
    const Case cases[] = {
        {false, {5.42, 7.95, 6.3, 9.6, 5.75, 7.4}, {4.29, 3.025, 3.85, 2.2, 4.125, 3.3}},
        {true, {9.05, 12.35, 7.4, 13.45, 8.5, 11.25}, {2.475, 0.825, 3.3, 0.275, 2.75, 1.375}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.isRecording ? "recording" : "idle");
        const auto& shape = Icon::shape(c.isRecording);
        ASSERT_EQ(shape.bars.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            EXPECT_DOUBLE_EQ(shape.bars[i].x, 3.0 * static_cast<double>(i));
            EXPECT_DOUBLE_EQ(shape.bars[i].width, 1.5);
            EXPECT_NEAR(shape.bars[i].height, c.heights[i], 1e-9) << i;
            EXPECT_NEAR(shape.bars[i].y, c.lowerEdges[i], 1e-9) << i;
            EXPECT_LE(shape.bars[i].y + shape.bars[i].height, 14.0);
        }
        EXPECT_DOUBLE_EQ(shape.width, 20.5);
        EXPECT_DOUBLE_EQ(shape.height, 14.0);
        // The cursor bar runs from 19 to the right edge over the full height.
        EXPECT_DOUBLE_EQ(shape.cursor.x, 19.0);
        EXPECT_DOUBLE_EQ(shape.cursor.x + shape.cursor.width, shape.width);
        EXPECT_DOUBLE_EQ(shape.cursor.y, 0.0);
        EXPECT_DOUBLE_EQ(shape.cursor.height, 14.0);
    }
}

TEST(WaveformShapeTest, FullFractionFillsTheHeightAndWidthFollowsTheBarCount) {
    const auto shape = Icon::layout({0.0, 1.0});
    EXPECT_DOUBLE_EQ(shape.bars[0].height, 3.0);
    EXPECT_DOUBLE_EQ(shape.bars[1].height, 14.0);
    EXPECT_DOUBLE_EQ(shape.bars[1].y, 0.0);
    EXPECT_DOUBLE_EQ(shape.width, 2.5 + 4.5 + 1.5);
}

TEST(WaveformShapeTest, EachShapeIsMadeOnceWhicheverThreadAsksFirst) {
    std::vector<const Icon::Shape*> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &Icon::shape(i % 2 == 0); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], &Icon::shape(i % 2 == 0));
    EXPECT_NE(&Icon::shape(true), &Icon::shape(false));
}

}  // namespace
}  // namespace wistrel
