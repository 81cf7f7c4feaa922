/*
 * Reads the system's clocks as nanosecond counts, one that pauses during sleep and one that does
 * not.
 */
#include "Runtime/MonotonicClock.h"

#include <chrono>

#include <time.h>

namespace wistrel {

std::uint64_t systemMonotonicNanos() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

std::uint64_t systemBootTimeNanos() {
    timespec now{};
    // The fallback still never runs backwards, but it leaves out time spent asleep.
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return systemMonotonicNanos();
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace wistrel
