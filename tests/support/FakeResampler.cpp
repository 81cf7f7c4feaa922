/*
 * Converts audio by picking the nearest earlier input sample for each output sample, so tests can
 * predict the result exactly. The factory and the resamplers it makes share one State, through
 * which the test sets failures and reads the last rates. Each resampler counts input consumed and
 * output emitted over the whole stream, so the way input is split into chunks does not change the
 * samples. process() emits what is ready less the hold-back, and flush() emits the rest and ends
 * the stream.
 */
#include "support/FakeResampler.h"

#include <algorithm>
#include <cmath>

namespace wistrel::test {

// The lock guards these fields alone; the stream fields of a resampler are not under it.
struct FakeResamplers::State {
    mutable std::mutex lock;
    std::size_t holdBack = 0;
    bool failCreation = false;
    bool failNextProcess = false;
    int created = 0;
    double inputRate = 0;
    double outputRate = 0;
};

namespace {

class FakeResampler : public Resampler {
public:
    FakeResampler(std::shared_ptr<FakeResamplers::State> state, double inputRate, double outputRate,
                  std::size_t holdBack)
        : state_(std::move(state)), inputRate_(inputRate), outputRate_(outputRate), holdBack_(holdBack) {}

    Result<void> process(std::span<const float> input, std::vector<std::int16_t>& output) override;
    Result<void> flush(std::vector<std::int16_t>& output) override;

private:
    // The number of output samples that all input so far makes.
    std::size_t available() const {
        // Going from 48000 to 16000, 4 input samples make floor(1.33) = 1 output and 8 make
        // floor(2.67) = 2.
        return static_cast<std::size_t>(std::floor(static_cast<double>(consumed_) * outputRate_ / inputRate_));
    }
    void emitUpTo(std::size_t end, std::vector<std::int16_t>& output);

    std::shared_ptr<FakeResamplers::State> state_;
    const double inputRate_;
    const double outputRate_;
    const std::size_t holdBack_;
    std::vector<float> history_;  // input from index historyStart_ on
    std::size_t historyStart_ = 0;
    std::size_t consumed_ = 0;
    std::size_t emitted_ = 0;
    bool flushed_ = false;
};

std::int16_t toInt16(float sample) {
    // Full scale 1.0 scales to 32768, one above the int16 range, and becomes 32767. The clamp must
    // precede the cast, since converting an out-of-range float is undefined.
    const float scaled = std::nearbyint(sample * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

Result<void> FakeResampler::process(std::span<const float> input, std::vector<std::int16_t>& output) {
    {
        std::lock_guard guard(state_->lock);
        // Checked before the input is taken, so a failed call leaves the stream as it was. The
        // flag clears itself.
        if (state_->failNextProcess) {
            state_->failNextProcess = false;
            return Error("Resampler", 1, "The audio could not be converted.");
        }
    }
    if (flushed_) return Error("Resampler", 2, "The audio converter has already been flushed.");
    history_.insert(history_.end(), input.begin(), input.end());
    consumed_ += input.size();
    const std::size_t ready = available();
    // Subtracting only when enough is ready keeps the unsigned value from wrapping: 5 ready with 2
    // held back emits up to 3, and 1 ready emits nothing.
    emitUpTo(ready > holdBack_ ? ready - holdBack_ : 0, output);
    return {};
}

Result<void> FakeResampler::flush(std::vector<std::int16_t>& output) {
    if (flushed_) return {};
    flushed_ = true;
    emitUpTo(available(), output);
    return {};
}

void FakeResampler::emitUpTo(std::size_t end, std::vector<std::int16_t>& output) {
    for (; emitted_ < end; ++emitted_) {
        // The loop runs only when some input has been consumed, so consumed_ - 1 cannot wrap. The
        // index is counted from the stream's start and needs historyStart_ taken off.
        const auto source = std::min(
            consumed_ - 1,
            static_cast<std::size_t>(std::floor(static_cast<double>(emitted_) * inputRate_ / outputRate_)));
        output.push_back(toInt16(history_[source - historyStart_]));
    }
    // Keep only the input the next output sample may still need.
    const auto keepFrom = std::min(
        consumed_, static_cast<std::size_t>(std::floor(static_cast<double>(emitted_) * inputRate_ / outputRate_)));
    // From 48000 to 16000, after 4 inputs and 1 output, keepFrom is 3: input 3 stays as the source
    // of output 1. keepFrom does not go back, because both counters only grow.
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(keepFrom - historyStart_));
    historyStart_ = keepFrom;
}

}  // namespace

FakeResamplers::FakeResamplers() : state_(std::make_shared<State>()) {}

ResamplerFactory FakeResamplers::factory() const {
    // Capturing the shared State lets the factory outlive this object.
    return [state = state_](double inputRate, double outputRate) -> Result<std::unique_ptr<Resampler>> {
        std::lock_guard guard(state->lock);
        if (state->failCreation) return Error("Resampler", 3, "The audio converter does not support this sample rate.");
        ++state->created;
        state->inputRate = inputRate;
        state->outputRate = outputRate;
        // The hold-back is copied here, so a later setHoldBack affects only resamplers made after
        // it.
        return std::unique_ptr<Resampler>(std::make_unique<FakeResampler>(state, inputRate, outputRate, state->holdBack));
    };
}

void FakeResamplers::setHoldBack(std::size_t samples) {
    std::lock_guard guard(state_->lock);
    state_->holdBack = samples;
}

void FakeResamplers::setFailCreation(bool fail) {
    std::lock_guard guard(state_->lock);
    state_->failCreation = fail;
}

void FakeResamplers::failNextProcess() {
    std::lock_guard guard(state_->lock);
    state_->failNextProcess = true;
}

int FakeResamplers::created() const {
    std::lock_guard guard(state_->lock);
    return state_->created;
}

double FakeResamplers::lastInputRate() const {
    std::lock_guard guard(state_->lock);
    return state_->inputRate;
}

double FakeResamplers::lastOutputRate() const {
    std::lock_guard guard(state_->lock);
    return state_->outputRate;
}

}  // namespace wistrel::test
