// Where a pause ends, so that rhythms never drift: a pause ends at the
// previous pause's deadline plus its own length when that deadline passed
// less than the new pause's length ago, else its length after its call (a
// stall never causes a burst). A call that blocks (running a program, waiting
// for a key) restarts the chain where it returned: the next pause counts from
// that moment, so the edges of a blink commanded by a key are due from the
// key's read, whatever is drawn before the first pause.
//
// Times on any monotonic scale, in any unit, as long as they agree.
#pragma once

#include <cstdint>

namespace platform {

class PauseChain {
 public:
  // The deadline of a pause of `length` called at `now`; it becomes the chain's last.
  int64_t Deadline(int64_t now, int64_t length) {
    const bool follows = chained_ && now - last_ < length;
    last_ = follows ? last_ + length : now + length;
    chained_ = true;
    return last_;
  }
  // A blocking call returned at `now`.
  void Restart(int64_t now) {
    last_ = now;
    chained_ = true;
  }

 private:
  bool chained_ = false;
  int64_t last_ = 0;
};

}  // namespace platform
