/*
 * Converts 16-bit samples to floats, measures a chunk's level and decides whether it is delivered
 * and which alerts it raises.
 */
#include "Managers/AudioAnalyzer.h"

#include <algorithm>
#include <cmath>

namespace wistrel::AudioAnalyzer {

std::vector<float> int16ToFloat(const std::int16_t* samples, std::size_t count) {
    std::vector<float> out;
    int16ToFloat(samples, count, out);
    return out;
}

void int16ToFloat(const std::int16_t* samples, std::size_t count, std::vector<float>& out) {
    constexpr float scale = 1.0f / 32768.0f;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(samples[i]) * scale;
}

AudioAnalysisResult analyze(std::span<const float> samples) {
    // The sum runs in double so that long chunks lose nothing; the results are floats.
    double sumSquares = 0;
    float peak = 0;
    for (const float sample : samples) {
        sumSquares += static_cast<double>(sample) * sample;
        peak = std::max(peak, std::fabs(sample));
    }
    const float rms =
        samples.empty() ? 0.0f : static_cast<float>(std::sqrt(sumSquares / static_cast<double>(samples.size())));
    // The floor keeps log10 away from zero, which would give minus infinity. An RMS of 0.5 gives
    // about -6 dBFS.
    return {.rmsDb = 20.0f * std::log10(std::max(rms, kFloorRms)), .peak = peak};
}

LevelVerdict judgeLevel(const AudioAnalysisResult& level, QuietTracker& quiet) {
    // Written as a negation so that a NaN level is dropped too. A chunk at -52 dBFS passes the
    // gate but lengthens the quiet run; with the default threshold, the tenth in a row sets
    // tooQuiet.
    if (!(level.rmsDb >= kGateDb)) return {};
    LevelVerdict verdict{.deliver = true, .clipping = level.peak > kClippingPeak};
    quiet.update(level.rmsDb);
    verdict.tooQuiet = quiet.isTooQuiet();
    return verdict;
}

}  // namespace wistrel::AudioAnalyzer
