/*
 * Turns the queue of tone changes into samples, applying the changes that have come due before it
 * computes each sample.
 */
#include "platform/linux/sound/square.h"

namespace platform::linux_os {

void SquareWave::Render(int16_t* out, size_t count) {
  for (size_t i = 0; i < count; ++i, ++position_) {
    // Of several changes due at one sample, the last wins.
    while (!pending_.empty() && pending_.front().at <= position_) {
      const uint16_t hz = pending_.front().hz;
      pending_.pop_front();
      if (hz_ == 0) phase_ = 0;
      hz_ = hz;
      last_change_ = position_;
    }
    if (hz_ == 0) {
      out[i] = 0;
      continue;
    }
    // At rate 8000 and 1000 Hz the phase steps 0, 1000, ... 7000: four samples high, then four
    // low.
    out[i] = 2 * phase_ < rate_ ? amplitude_ : static_cast<int16_t>(-amplitude_);
    phase_ = (phase_ + hz_) % rate_;
  }
}

bool SquareWave::SilentSince(uint64_t* since) const {
  if (hz_ != 0 || !pending_.empty()) return false;
  *since = last_change_;
  return true;
}

}  // namespace platform::linux_os
