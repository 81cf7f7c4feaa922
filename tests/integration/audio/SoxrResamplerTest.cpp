/*
 * Drives the sample-rate converter behind makeSoxrResampler() from outside: float input goes in,
 * 16-bit output at 16 kHz comes out, and its length, level and values are measured. A stream is
 * handed over through process() in pieces and closed with flush(), and both calls append to one
 * output vector. Each stream gets a resampler of its own, because the converter carries state from
 * one call to the next. Rates that can't be converted have to fail when the resampler is made.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "Platform/Linux/SoxrResampler.h"

namespace wistrel {
namespace {

std::vector<float> sine(std::size_t frames, double rate, double frequency, float amplitude) {
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * i / rate));
    }
    return samples;
}

std::unique_ptr<Resampler> make(double inputRate) {
    auto made = makeSoxrResampler(inputRate, 16000);
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::move(made).value() : nullptr;
}

// Feeds `input` in 100 ms buffers, then flushes.
std::vector<std::int16_t> resampleInBuffers(Resampler& resampler, const std::vector<float>& input, double rate) {
    // The product is cut to whole frames: 11025 Hz gives 1102 frames, not 1102.5. The last piece
    // may be shorter, which std::min below takes care of.
    const auto buffer = static_cast<std::size_t>(rate * 0.1);
    std::vector<std::int16_t> output;
    for (std::size_t at = 0; at < input.size(); at += buffer) {
        const std::size_t count = std::min(buffer, input.size() - at);
        EXPECT_TRUE(resampler.process(std::span<const float>(input.data() + at, count), output).ok());
    }
    EXPECT_TRUE(resampler.flush(output).ok());
    return output;
}

// Scales to the range -1 to 1 before squaring, so the result compares directly with the float
// amplitude of the input. An empty span would divide zero by zero and give NaN.
double rms(std::span<const std::int16_t> samples) {
    double sum = 0;
    for (const auto s : samples) sum += (s / 32768.0) * (s / 32768.0);
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(SoxrResampler, BufferedStreamsKeepEveryFrameAndTheSignalLevel) {
    for (const double rate : {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        auto resampler = make(rate);
        ASSERT_TRUE(resampler);
        // Twenty whole buffers, about two seconds. At 11025 Hz that is 1102 * 20 = 22040 frames,
        // so about 31985 output samples are expected, not 32000.
        const auto frames = static_cast<std::size_t>(rate * 0.1) * 20;
        const auto output = resampleInBuffers(*resampler, sine(frames, rate, 440, 0.5f), rate);
        EXPECT_NEAR(static_cast<double>(output.size()), frames * 16000 / rate, 1.0);
        // A 440 Hz sine of amplitude 0.5 keeps its RMS (0.3536) away from the ends.
        const std::span<const std::int16_t> middle(output.data() + 4000, output.size() - 8000);
        EXPECT_NEAR(rms(middle), 0.5 / std::sqrt(2.0), 0.003);
    }
}

TEST(SoxrResampler, KeepsItsStateBetweenCalls) {
    const auto input = sine(48000, 48000, 1000, 0.3f);
    auto whole = make(48000);
    std::vector<std::int16_t> once;
    ASSERT_TRUE(whole->process(input, once).ok());
    ASSERT_TRUE(whole->flush(once).ok());

    auto buffered = make(48000);
    const auto pieces = resampleInBuffers(*buffered, input, 48000);
    ASSERT_EQ(pieces.size(), once.size());
    int largest = 0;
    // The 16-bit samples are promoted to int before the subtraction, so even opposite extremes
    // don't overflow. One step of rounding difference is accepted.
    for (std::size_t i = 0; i < once.size(); ++i) largest = std::max(largest, std::abs(pieces[i] - once[i]));
    EXPECT_LE(largest, 1);
}

TEST(SoxrResampler, SilenceStaysDigitalSilenceAndOverloadClips) {
    auto silent = make(44100);
    const auto zeros = resampleInBuffers(*silent, std::vector<float>(44100, 0.0f), 44100);
    ASSERT_FALSE(zeros.empty());
    EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), static_cast<long>(zeros.size()));

    for (const float value : {1.5f, -1.5f}) {
        auto loud = make(48000);
        const auto clipped = resampleInBuffers(*loud, std::vector<float>(48000, value), 48000);
        ASSERT_GT(clipped.size(), 10000u);
        const std::int16_t expected = value > 0 ? 32767 : -32768;
        // Looks at 13 samples spread over the roughly 16000 of the output and leaves out both
        // ends, where the step from and to silence disturbs the level.
        for (std::size_t i = 2000; i < 14000; i += 997) EXPECT_EQ(clipped[i], expected) << i;
    }
}

TEST(SoxrResampler, RefusesRatesItCannotConvert) {
    // NaN is a case of its own because it compares false with everything, so a plain test for rate
    // <= 0 would let it through.
    for (const double rate : {0.0, -16000.0, std::nan("")}) {
        const auto made = makeSoxrResampler(rate, 16000);
        ASSERT_FALSE(made.ok()) << rate;
        EXPECT_FALSE(made.error().description().empty());
    }
}

}  // namespace
}  // namespace wistrel
