#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Resampler.h"

namespace wistrel::test {

// Makes deterministic resamplers and records what was made. Output sample j
// is input sample floor(j * inputRate / outputRate), scaled by 32768, rounded
// and clipped; so at equal rates a float k/32768 comes out as the integer k.
// After all input and a flush the stream holds exactly
// floor(inputFrames * outputRate / inputRate) samples. Like a real filter, a
// resampler may hold back the newest output until later calls or the flush.
class FakeResamplers {
public:
    FakeResamplers();

    // The factory to hand to AudioManager or Platform::makeResampler.
    ResamplerFactory factory() const;

    // Output samples each resampler holds back until the flush (default 0).
    void setHoldBack(std::size_t samples);
    // The factory fails from now on (or works again).
    void setFailCreation(bool fail);
    // The next process() call of the newest resampler fails (once).
    void failNextProcess();

    int created() const;
    double lastInputRate() const;
    double lastOutputRate() const;

    // Shared with the resamplers it made.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace wistrel::test
