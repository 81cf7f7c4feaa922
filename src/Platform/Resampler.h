#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "Runtime/Result.h"

namespace wistrel {

// Converts a stream of float32 mono samples at one rate into signed 16-bit
// mono samples at another: no dither, values beyond full scale clipped. The
// filter state carries over from one call to the next. Used from one thread
// at a time.
class Resampler {
public:
    virtual ~Resampler() = default;

    // Consumes all of `input` and appends every output sample that is ready
    // to `output` (what the filter holds back comes with later calls).
    virtual Result<void> process(std::span<const float> input, std::vector<std::int16_t>& output) = 0;

    // Ends the stream: appends what the filter still holds back. Nothing may
    // be processed afterwards.
    virtual Result<void> flush(std::vector<std::int16_t>& output) = 0;
};

// Makes a resampler from `inputRate` to `outputRate` (frames per second).
using ResamplerFactory =
    std::function<Result<std::unique_ptr<Resampler>>(double inputRate, double outputRate)>;

}  // namespace wistrel
