// The kernel's clocks, read as the C library's clock_gettime reads them:
// through the library until a clock is made (UseVdsoClock), then through the
// vDSO's own function where it is found. The library's wrapper reaches it
// through its own tables and the dynamic linker's, pages that an idle pass,
// which reads the clock and the port, would otherwise fetch on every wake-up.
// Below the port backends and the clock alike, so that both read it.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform::linux_os {

// The clock `id` (CLOCK_MONOTONIC, CLOCK_MONOTONIC_COARSE) in nanoseconds.
int64_t ClockNs(clockid_t id);

[[gnu::hot]] inline int64_t MonotonicNs() {
  return ClockNs(CLOCK_MONOTONIC);
}

// The vDSO's clock_gettime from here on, once it has answered as the
// library's does; the library's where there is none (false).
bool UseVdsoClock();

}  // namespace platform::linux_os
