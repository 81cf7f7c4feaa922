#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wistrel {

// The level of one chunk.
struct AudioAnalysisResult {
    float rmsDb = 0;  // root-mean-square level in dBFS
    float peak = 0;   // largest magnitude, full scale 1.0
};

// Level measurement of captured audio. Levels and thresholds are single
// precision: a threshold such as 0.98 means the float nearest to it.
namespace AudioAnalyzer {

// Chunks below this level are not delivered.
inline constexpr float kGateDb = -55.0f;
// Chunks below this level count as quiet.
inline constexpr float kQuietDb = -50.0f;
// A peak above this raises a clipping alert.
inline constexpr float kClippingPeak = 0.98f;
// The RMS floor: silence (and an empty chunk) measures 20 log10(1e-9) = -180 dBFS.
inline constexpr float kFloorRms = 1e-9f;

// The run of quiet chunks in a row.
struct QuietTracker {
    std::int64_t consecutiveQuietFrames = 0;
    std::int64_t threshold = 10;

    // Adds one for a level below kQuietDb, else starts the run again.
    void update(float rmsDb) { consecutiveQuietFrames = rmsDb < kQuietDb ? consecutiveQuietFrames + 1 : 0; }
    bool isTooQuiet() const { return consecutiveQuietFrames >= threshold; }
    void reset() { consecutiveQuietFrames = 0; }
};

// Each sample times 1/32768: -32768 is -1.0, 32767 is 32767/32768.
std::vector<float> int16ToFloat(const std::int16_t* samples, std::size_t count);
// The same into `out` (resized to `count`), reusing its storage.
void int16ToFloat(const std::int16_t* samples, std::size_t count, std::vector<float>& out);

// RMS and peak of the samples; rmsDb = 20 log10(max(rms, 1e-9)).
AudioAnalysisResult analyze(std::span<const float> samples);

// What the level gate does with one measured chunk.
struct LevelVerdict {
    bool deliver = false;   // at or above kGateDb
    bool clipping = false;  // delivered, and the peak is above kClippingPeak
    bool tooQuiet = false;  // delivered, and the quiet run reached its threshold
};

// The level gate for one chunk: a chunk below kGateDb is dropped and leaves
// the quiet run alone; every other chunk updates it.
LevelVerdict judgeLevel(const AudioAnalysisResult& level, QuietTracker& quiet);

}  // namespace AudioAnalyzer

}  // namespace wistrel
