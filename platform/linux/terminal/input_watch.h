// A keyboard whose input a pause watches, so that one kernel wait serves the
// pause and the next look at the keyboard: a pause that sleeps to its
// deadline with the input quiet has already answered "no key" for a look
// that follows at once.
#pragma once

#include <cstdint>

namespace platform::linux_os {

class InputWatch {
 public:
  virtual ~InputWatch() = default;
  // The descriptor to watch during a pause; -1: nothing to watch.
  virtual int WatchFd() = 0;
  // What a pause's wait saw: input readable, or quiet until the pause's deadline.
  virtual void Watched(bool readable) = 0;
  // Whether every pause, however long, must watch the input throughout and
  // hand over whatever comes at once (keys whose signals must act while the
  // program pauses: the Linux console read as keycodes).
  virtual bool MustWatch() { return false; }
};

}  // namespace platform::linux_os
