// A keyboard whose input a pause watches, so that one kernel wait serves the
// pause and the next look at the keyboard: a pause that sleeps to its
// deadline with the input quiet has already answered "no key" for a look
// that follows at once.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/platform.h"

namespace platform::linux_os {

// A kind of keyboard rather than a second base beside it: the pause's calls
// then reach the keyboard without an adjusting thunk placed away from the
// rest of the idle pass's code.
class InputWatch : public Keyboard {
 public:
  // The descriptor to watch during a pause; -1: nothing to watch.
  virtual int WatchFd() = 0;
  // What a pause's wait saw: input readable, or quiet until the pause's deadline.
  virtual void Watched(bool readable) = 0;
  // Whether every pause, however long, must watch the input throughout and
  // hand over whatever comes at once (keys whose signals must act while the
  // program pauses: the Linux console read as keycodes). Fixed when the
  // keyboard is made, so a pause asks it without a call.
  bool MustWatch() const { return must_watch_; }

  // The console brought up to date before every wait, and after a signal
  // woke a wait (a resize, a continue).
  void SetConsole(Console* console) { console_ = console; }

 protected:
  explicit InputWatch(bool must_watch = false) : must_watch_(must_watch) {}
  [[gnu::hot]] void BeforeWait() {
    if (console_) console_->Present();
  }

 private:
  bool must_watch_;
  Console* console_ = nullptr;
};

}  // namespace platform::linux_os
