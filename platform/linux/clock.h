// The Linux clock: pauses on CLOCK_MONOTONIC against deadlines (PauseChain),
// without the kernel's timer slack. A short pause waits on the keyboard's
// input in the same kernel call (an epoll set holding it), so that a loop
// making a pass every millisecond wakes once a pass and its look at the
// keyboard costs no call.
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/linux/terminal/input_watch.h"
#include "platform/pause_chain.h"
#include "platform/platform.h"

namespace platform::linux_os {

int64_t MonotonicNs();

class LinuxClock : public Clock {
 public:
  LinuxClock();
  ~LinuxClock() override;
  LinuxClock(const LinuxClock&) = delete;
  LinuxClock& operator=(const LinuxClock&) = delete;

  void PauseMs(uint16_t ms) override;
  uint64_t NowUs() const override;
  // A blocking call returned now: the next pause counts from here.
  void RestartChain() { chain_.Restart(MonotonicNs()); }
  void SetInputWatch(InputWatch* watch) { watch_ = watch; }

  // The console brought up to date before every pause, and after a signal
  // woke one (a resize or a continue after Ctrl-Z repaints at once).
  void SetConsole(Console* console) { console_ = console; }

 private:
  void SleepUntil(int64_t deadline_ns, int64_t now_ns);
  void SleepWatching(int64_t deadline_ns);
  void BringConsoleUp() {
    if (console_) console_->Present();
  }
  bool Watching(int fd);

  int64_t start_ns_;
  PauseChain chain_;
  InputWatch* watch_ = nullptr;
  Console* console_ = nullptr;
  int epoll_fd_ = -1;
  int watched_fd_ = -1;
  int refused_fd_ = -1;
};

}  // namespace platform::linux_os
