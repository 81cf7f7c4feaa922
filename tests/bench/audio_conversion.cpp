// Conversion and level analysis of one 100 ms capture buffer at 48 kHz, as the
// capture thread runs it: libsoxr to 16 kHz s16le, the level gate and the
// chunk copy. Expected median: well under 0.5 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "Managers/AudioAnalyzer.h"
#include "Managers/AudioManager.h"
#include "Platform/Linux/SoxrResampler.h"
#include "support/FakeAudioInput.h"

namespace {

using namespace wistrel;

// Speech-like: two tones and some noise, about -20 dBFS.
std::vector<float> speechLike(std::size_t frames, double rate) {
    // A fixed seed gives the same samples in each run, so timings are compared on equal input.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The tones peak at 0.15 together and the noise is small, so the samples stay far inside
        // -1 to 1.
        samples[i] = static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * 220 * t) +
                                        0.05 * std::sin(2 * std::numbers::pi * 1330 * t)) +
                     noise(random);
    }
    return samples;
}

// Pushes the same buffer through a real AudioManager again and again, with only the input device
// faked.
void BM_CaptureBuffer48k(benchmark::State& state) {
    auto input = std::make_shared<test::FakeAudioInput>(48000);
    AudioManager manager(input, makeSoxrResampler);
    std::size_t delivered = 0;
    // Counting the bytes shows that chunks really come out. The callback refers to a local
    // variable, so the capture is stopped before the function ends.
    manager.onAudioBuffer = [&](const std::vector<std::uint8_t>& chunk) { delivered += chunk.size(); };
    if (!manager.startCapture()) {
        state.SkipWithError("capture did not start");
        return;
    }
    const auto buffer = speechLike(input->framesPerBuffer(), 48000);
    for (int i = 0; i < 5; ++i) input->push(buffer);  // past the filter's start-up
    for (auto _ : state) {
        input->push(buffer);
        benchmark::ClobberMemory();
    }
    manager.stopCapture();
    // The five warm-up buffers were counted in delivered as well, so they belong in the divisor.
    // 100 ms at 16 kHz in 16-bit mono is 1600 x 2 = 3200 bytes.
    state.counters["bytes_per_buffer"] =
        benchmark::Counter(static_cast<double>(delivered) / static_cast<double>(state.iterations() + 5));
}
BENCHMARK(BM_CaptureBuffer48k)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_LevelAnalysisOfOneChunk(benchmark::State& state) {
    // 100 ms at 16 kHz.
    std::vector<std::int16_t> chunk(1600);
    const auto source = speechLike(chunk.size(), 16000);
    // Full scale maps to 32767; the peak of about 0.15 comes to roughly 4900, so the cast can't
    // overflow.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::int16_t>(source[i] * 32767);
    // Kept outside the loop, like the tracker, so each pass reuses the same vector and carries the
    // quiet state on, as successive chunks would.
    std::vector<float> levels;
    AudioAnalyzer::QuietTracker quiet;
    for (auto _ : state) {
        AudioAnalyzer::int16ToFloat(chunk.data(), chunk.size(), levels);
        benchmark::DoNotOptimize(AudioAnalyzer::judgeLevel(AudioAnalyzer::analyze(levels), quiet));
    }
}
BENCHMARK(BM_LevelAnalysisOfOneChunk)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
