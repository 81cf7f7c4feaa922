#pragma once

#include <cstdint>
#include <functional>

namespace wistrel {

// Reads a monotonic clock in nanoseconds. Injected where a timed decision must
// be testable; the system clock reads CLOCK_MONOTONIC.
using MonotonicClock = std::function<std::uint64_t()>;

std::uint64_t systemMonotonicNanos();
// A monotonic clock that keeps counting while the computer sleeps
// (CLOCK_BOOTTIME).
std::uint64_t systemBootTimeNanos();

}  // namespace wistrel
