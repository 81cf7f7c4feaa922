#pragma once

#include "Platform/Resampler.h"

namespace wistrel {

// A streaming libsoxr resampler (high quality, no dither; float32 in, s16 out,
// values beyond full scale clipped).
Result<std::unique_ptr<Resampler>> makeSoxrResampler(double inputRate, double outputRate);

}  // namespace wistrel
