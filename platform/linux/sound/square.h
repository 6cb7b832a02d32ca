// The audio speaker's samples: a square wave whose frequency changes at given
// sample numbers. The phase runs on across a change of frequency, so a tone
// replaced by another never clicks; a tone started from silence starts its
// first half-cycle high. No I/O: it renders offline as well as for a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace platform::linux_os {

class SquareWave {
 public:
  SquareWave(uint32_t rate, int16_t amplitude) : rate_(rate), amplitude_(amplitude) {}

  // From sample `at` on, the tone `hz` (0: silence). Changes are given in the
  // order of `at`; one at a sample already rendered applies at the next one.
  void Change(uint64_t at, uint16_t hz) { pending_.push_back({at, hz}); }
  // The next `count` samples.
  void Render(int16_t* out, size_t count);

  // The number of the next sample to render.
  uint64_t Position() const { return position_; }
  // Silent, with no change pending, since this sample.
  bool SilentSince(uint64_t* since) const;

 private:
  struct Step {
    uint64_t at;
    uint16_t hz;
  };
  uint32_t rate_;
  int16_t amplitude_;
  std::deque<Step> pending_;
  uint16_t hz_ = 0;
  uint64_t phase_ = 0;  // in 1/rate of a cycle
  uint64_t position_ = 0;
  uint64_t last_change_ = 0;
};

}  // namespace platform::linux_os
