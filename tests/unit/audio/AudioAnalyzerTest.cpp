/*
 * Checks the level maths of the audio path on plain numbers: 16-bit samples become floats, a chunk
 * of floats is measured as RMS and peak, and judgeLevel turns that measurement into a verdict on
 * delivery, clipping and quietness. The functions are called directly, so no device takes part.
 * The only state between chunks is the QuietTracker that the caller owns and judgeLevel updates:
 * its count outlives a chunk and goes back to 0 on a loud chunk or on reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Managers/AudioAnalyzer.h"

namespace wistrel {
namespace {

using AudioAnalyzer::judgeLevel;
using AudioAnalyzer::QuietTracker;

// These give the neighbouring float, so a limit is tested with no representable value left between
// the two sides.
float below(float value) { return std::nextafter(value, -std::numeric_limits<float>::infinity()); }
float above(float value) { return std::nextafter(value, std::numeric_limits<float>::infinity()); }

// Division by 32768, a power of two, is exact in float, so the test compares for equality. The
// range is lopsided: -32768 gives -1.0, but 32767 stays just under 1.0.
TEST(AudioAnalyzer, Int16ToFloatScalesByOneOver32768) {
    const std::vector<std::int16_t> samples{-32768, -1, 0, 1, 16384, 32767};
    const auto floats = AudioAnalyzer::int16ToFloat(samples.data(), samples.size());
    ASSERT_EQ(floats.size(), samples.size());
    EXPECT_EQ(floats[0], -1.0f);
    EXPECT_EQ(floats[1], -1.0f / 32768);
    EXPECT_EQ(floats[2], 0.0f);
    EXPECT_EQ(floats[3], 1.0f / 32768);
    EXPECT_EQ(floats[4], 0.5f);
    EXPECT_EQ(floats[5], 32767.0f / 32768);
    EXPECT_TRUE(AudioAnalyzer::int16ToFloat(samples.data(), 0).empty());

    // The reusing form gives the same and keeps no stale samples.
    std::vector<float> reused(100, 7.0f);
    // The vector comes in with 100 values and must leave with 6, so the call has to set the size
    // as well as the front values.
    AudioAnalyzer::int16ToFloat(samples.data(), samples.size(), reused);
    EXPECT_EQ(reused, floats);
}

TEST(AudioAnalyzer, AnalyzeMeasuresRmsInDbfsAndPeakMagnitude) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float rmsDb;
        float peak;
    };
    // Silence and an empty chunk both give the floor of -180, where log10(0) would be minus
    // infinity. In the last row the squares add up to 0.01 + 0.81 + 0.04 = 0.86, so the RMS is
    // sqrt(0.215) = 0.464, about -6.7 dBFS.
    const std::vector<Case> cases{
        {"digital silence", std::vector<float>(1600, 0.0f), -180.0f, 0.0f},
        {"empty chunk", {}, -180.0f, 0.0f},
        {"full-scale square", {1.0f, -1.0f, 1.0f, -1.0f}, 0.0f, 1.0f},
        {"half-scale constant", std::vector<float>(480, 0.5f), 20.0f * std::log10(0.5f), 0.5f},
        {"peak from a negative sample", {0.1f, -0.9f, 0.2f, 0.0f}, 20.0f * std::log10(std::sqrt(0.86f / 4)), 0.9f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = AudioAnalyzer::analyze(c.samples);
        EXPECT_FALSE(std::isnan(result.rmsDb));
        EXPECT_NEAR(result.rmsDb, c.rmsDb, 1e-4);
        EXPECT_EQ(result.peak, c.peak);
    }
}

TEST(AudioAnalyzer, LevelGateAtTheExactThresholds) {
    struct Case {
        const char* name;
        float rmsDb;
        float peak;
        bool deliver;
        bool clipping;
        std::int64_t quietAfter;  // quiet run after a run of 3
    };
    // From a run of 3, a dropped chunk leaves 3, a delivered chunk below -50 makes it 4, and one
    // at -50 or louder sets it to 0. NaN compares false with any number, yet it must be dropped
    // and leave the run alone.
    const std::vector<Case> cases{
        {"silence", -180.0f, 0.0f, false, false, 3},
        {"just below the gate", below(-55.0f), 0.5f, false, false, 3},
        {"at the gate", -55.0f, 0.0f, true, false, 4},
        {"just below the quiet level", below(-50.0f), 0.0f, true, false, 4},
        {"at the quiet level", -50.0f, 0.0f, true, false, 0},
        {"above the quiet level", above(-50.0f), 0.0f, true, false, 0},
        // 0.98f lies above the double 0.98: only a single-precision comparison lets it pass.
        {"peak at 0.98", -20.0f, 0.98f, true, false, 0},
        {"peak just above 0.98", -20.0f, above(0.98f), true, true, 0},
        {"full-scale peak", -3.0f, 1.0f, true, true, 0},
        {"quiet and clipping", -52.0f, 1.0f, true, true, 4},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 0.0f, false, false, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuietTracker quiet;
        quiet.consecutiveQuietFrames = 3;
        const auto verdict = judgeLevel({.rmsDb = c.rmsDb, .peak = c.peak}, quiet);
        EXPECT_EQ(verdict.deliver, c.deliver);
        EXPECT_EQ(verdict.clipping, c.clipping);
        EXPECT_FALSE(verdict.tooQuiet);
        EXPECT_EQ(quiet.consecutiveQuietFrames, c.quietAfter);
    }
}

TEST(AudioAnalyzer, QuietRunRaisesTooQuietFromTheTenthChunkOn) {
    QuietTracker quiet;
    std::vector<bool> tooQuiet;
    const auto feed = [&](float rmsDb) {
        const auto verdict = judgeLevel({.rmsDb = rmsDb, .peak = 0.01f}, quiet);
        // A dropped chunk adds no entry, so 14 feeds give 13 results.
        if (verdict.deliver) tooQuiet.push_back(verdict.tooQuiet);
    };
    for (int i = 0; i < 5; ++i) feed(-52.0f);
    feed(-70.0f);  // dropped by the gate: the run goes on
    for (int i = 0; i < 6; ++i) feed(-52.0f);
    feed(-30.0f);  // loud: the run starts again
    feed(-52.0f);

    const std::vector<bool> expected{false, false, false, false, false, false, false, false, false,
                                     true,  true,  false, false};
    EXPECT_EQ(tooQuiet, expected);
    EXPECT_EQ(quiet.consecutiveQuietFrames, 1);
    quiet.reset();
    EXPECT_EQ(quiet.consecutiveQuietFrames, 0);
    EXPECT_FALSE(quiet.isTooQuiet());
}

}  // namespace
}  // namespace wistrel
