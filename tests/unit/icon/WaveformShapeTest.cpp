/*
 * Checks the geometry of an icon made of six bars and a cursor bar, in its idle and recording
 * forms, and the SVG written from it. The shape measures y upwards from the lower edge, while SVG
 * measures it downwards, so the last test converts between the two.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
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
    // A bar is centred in the height of 14, so its lower edge is (14 - height) / 2: for 5.42 that
    // is 4.29.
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
    // Two bars end at 3 + 1.5 = 4.5; a gap of 2.5 and the cursor of 1.5 follow. Six bars end at
    // 16.5, which gives the 20.5 above.
    EXPECT_DOUBLE_EQ(shape.width, 2.5 + 4.5 + 1.5);
}

TEST(WaveformShapeTest, EachShapeIsMadeOnceWhicheverThreadAsksFirst) {
    std::vector<const Icon::Shape*> seen(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own slot, so no lock is needed, and the addresses show whether
        // one object was shared. Even indexes ask for the recording shape, odd ones for the idle
        // one.
        threads.emplace_back([&seen, i] { seen[i] = &Icon::shape(i % 2 == 0); });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], &Icon::shape(i % 2 == 0));
    EXPECT_NE(&Icon::shape(true), &Icon::shape(false));
}

}  // namespace
}  // namespace wistrel

namespace wistrel {
namespace {

TEST(WaveformShapeTest, SvgIconHoldsTheShapeCentredOnItsCanvas) {
    const std::string svg = WaveformCursorIcon::svg(false, "#000", 24);
    EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("fill=\"#000\""), std::string::npos) << svg;
    struct Parsed {
        double x, y, width, height;
        bool rounded;
    };
    std::vector<Parsed> rects;
    // The fifth group is optional and tells rounded bars from the square cursor.
    const std::regex rect(R"re(<rect x="([\d.e-]+)" y="([\d.e-]+)" width="([\d.e-]+)" height="([\d.e-]+)"( rx="0\.75" ry="0\.75")?/>)re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), rect), end; it != end; ++it) {
        rects.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]),
                         (*it)[5].matched});
    }
    const auto& shape = WaveformCursorIcon::shape(false);
    // Six bars and, last in the text, the cursor; the checks below rely on that order.
    ASSERT_EQ(rects.size(), 7u) << svg;
    // Centred: 1.75 in from the left, 5 down from the top; SVG's y grows downwards.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(rects[i].x, 1.75 + shape.bars[i].x, 1e-9);
        // For the first idle bar this is 5 + 14 - 4.29 - 5.42 = 9.29.
        EXPECT_NEAR(rects[i].y, 5 + 14 - shape.bars[i].y - shape.bars[i].height, 1e-9);
        EXPECT_NEAR(rects[i].height, shape.bars[i].height, 1e-9);
        EXPECT_TRUE(rects[i].rounded);
    }
    // 1.75 + 19, the cursor's x in the shape.
    EXPECT_NEAR(rects[6].x, 20.75, 1e-9);
    EXPECT_NEAR(rects[6].y, 5, 1e-9);
    EXPECT_NEAR(rects[6].height, 14, 1e-9);
    EXPECT_FALSE(rects[6].rounded);
}

}  // namespace
}  // namespace wistrel
