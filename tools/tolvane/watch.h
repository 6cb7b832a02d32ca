// tolvane watch: a line per change of the input pins, polled every millisecond.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>

#include "platform/platform.h"

struct WatchOptions {
  uint8_t pins = 0xFF;            // the input bits watched (bit n = pin 10 + n)
  std::optional<unsigned> count;  // end after this many changes
  std::optional<unsigned> timeout_ms;
  bool json = false;
  bool iso = false;  // the wall time too
};

// Looks at the inputs through `read` (the input byte) every millisecond on
// `clock` and writes a line for each change of a watched pin: its time in
// microseconds on `clock` and, with `iso`, the wall time; the input byte; the
// grounded pins; the pins that changed. A look that comes more than 5 ms
// after the one before gets a line through `notices`: a change shorter than
// the gap may have been missed. Gives 0 once `count` changes were seen (or,
// without a count, when the timeout ends a watch that saw a change); 1 when the
// timeout came first; 128 + the signal once `ending_signal` is set.
int Watch(const WatchOptions& options, platform::Clock& clock, const std::function<uint8_t()>& read,
          const volatile sig_atomic_t& ending_signal, std::ostream& out, platform::System& notices);
