/*
 * Converts mono float samples to 16-bit ones at another rate, appending to a vector the caller
 * keeps. The factory checks the rates and creates the soxr handle, which the resampler then owns.
 * process() may be called repeatedly, as soxr carries its filter state across calls; flush() ends
 * the stream and brings out what soxr still holds, after which process() reports an error.
 */
#include "Platform/Linux/SoxrResampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace wistrel {

namespace {

constexpr const char* kDomain = "Resampler";

class SoxrResampler : public Resampler {
public:
    SoxrResampler(soxr_t soxr, double ratio) : soxr_(soxr), ratio_(ratio) {}
    ~SoxrResampler() override { soxr_delete(soxr_); }

    SoxrResampler(const SoxrResampler&) = delete;
    SoxrResampler& operator=(const SoxrResampler&) = delete;

    Result<void> process(std::span<const float> input, std::vector<std::int16_t>& output) override {
        if (flushed_) return Error(kDomain, 2, "The audio converter has already been flushed.");
        // soxr may take less input than offered when the output space runs
        // out: offer the rest again until all of it went in and the output
        // space was not filled to the end.
        const float* next = input.data();
        std::size_t left = input.size();
        for (;;) {
            // The space already reserved, so that steady capture allocates nothing.
            const std::size_t start = output.size();
            // Room for the expected output plus 1024 spare samples: 480 inputs going from 32000 to
            // 16000 Hz ask for 240 + 1024 = 1264. A larger reserved capacity is used in full.
            const std::size_t room =
                std::max(output.capacity() - start,
                         static_cast<std::size_t>(std::ceil(static_cast<double>(left) * ratio_)) + 1024);
            output.resize(start + room);
            std::size_t taken = 0;
            std::size_t produced = 0;
            const soxr_error_t error =
                soxr_process(soxr_, next, left, &taken, output.data() + start, room, &produced);
            // Cut back to what was written before the error check, so the caller is not left with
            // unfilled samples.
            output.resize(start + produced);
            if (error) return Error(kDomain, 1, std::string("The audio could not be converted: ") + error);
            next += taken;
            left -= taken;
            if (left == 0 && produced < room) return {};
        }
    }

    Result<void> flush(std::vector<std::int16_t>& output) override {
        if (flushed_) return {};
        // Set before draining, so a repeated flush adds nothing, even after a failure.
        flushed_ = true;
        for (;;) {
            constexpr std::size_t room = 4096;
            const std::size_t start = output.size();
            output.resize(start + room);
            std::size_t produced = 0;
            const soxr_error_t error = soxr_process(soxr_, nullptr, 0, nullptr, output.data() + start, room, &produced);
            output.resize(start + produced);
            if (error) return Error(kDomain, 1, std::string("The audio could not be converted: ") + error);
            // A completely filled block may leave more behind, so only a short one ends the drain.
            if (produced < room) return {};
        }
    }

private:
    soxr_t soxr_;
    double ratio_;
    bool flushed_ = false;
};

}  // namespace

Result<std::unique_ptr<Resampler>> makeSoxrResampler(double inputRate, double outputRate) {
    // Written as negated comparisons so that NaN is refused along with zero and negative rates.
    if (!(inputRate > 0) || !(outputRate > 0) || !std::isfinite(inputRate) || !std::isfinite(outputRate)) {
        return Error(kDomain, 3, "The audio converter does not support this sample rate.");
    }
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error || !soxr) {
        if (soxr) soxr_delete(soxr);
        return Error(kDomain, 3, "The audio converter does not support this sample rate.");
    }
    return std::unique_ptr<Resampler>(std::make_unique<SoxrResampler>(soxr, outputRate / inputRate));
}

}  // namespace wistrel
