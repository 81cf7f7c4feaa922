#include "Runtime/MonotonicClock.h"

#include <chrono>

namespace wistrel {

std::uint64_t systemMonotonicNanos() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

}  // namespace wistrel
