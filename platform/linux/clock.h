// The Linux clock: pauses on CLOCK_MONOTONIC against deadlines (PauseChain),
// without the kernel's timer slack. A pause is one kernel call that also
// watches the keyboard, so that a loop wakes once a pass and its look at the
// keyboard after a quiet pause costs no call: on a terminal the pause sleeps
// and counts the SIGIOs the terminal sends when input arrives (O_ASYNC on a
// description of its own), for as long as the pause lasts; on another input
// a short pause waits on an epoll set holding it. The keyboard says whether
// it is watched at all (a program that looks rarely is not).
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/linux/clock_read.h"
#include "platform/linux/keyboard/input_watch.h"
#include "platform/pause_chain.h"
#include "platform/platform.h"

namespace platform::linux_os {

class LinuxClock : public Clock {
 public:
  LinuxClock();
  ~LinuxClock() override;
  LinuxClock(const LinuxClock&) = delete;
  LinuxClock& operator=(const LinuxClock&) = delete;

  void PauseMs(uint16_t ms) override;
  void PauseOnTimeMs(uint16_t ms) override;
  uint64_t NowUs() const override;
  // A blocking call returned now: the next pause counts from here.
  void RestartChain() { chain_.Restart(MonotonicNs()); }
  void SetInputWatch(InputWatch* watch) { watch_ = watch; }

  // The console brought up to date before every pause, and after a signal
  // woke one (a resize or a continue after Ctrl-Z repaints at once).
  void SetConsole(Console* console) { console_ = console; }

 private:
  void SleepUntil(int64_t deadline_ns, int64_t now_ns);
  void SleepSignalled(int64_t deadline_ns);
  void SleepPlain(int64_t deadline_ns);
  void SleepWatching(int64_t deadline_ns);
  // Whether input on the terminal `fd` sends this thread SIGIO; asked of
  // the kernel once, answered from here on every pause after.
  bool Signalled(int fd) { return fd == signalled_fd_ || ArmSignal(fd); }
  bool ArmSignal(int fd);
  [[gnu::hot]] void BringConsoleUp() {
    if (console_) console_->Present();
  }
  bool Watching(int fd);

  int64_t start_ns_;
  // How late a wake-up has come lately: the high mark of the last ones, fading.
  int64_t late_ns_ = 200000;
  PauseChain chain_;
  InputWatch* watch_ = nullptr;
  Console* console_ = nullptr;
  int epoll_fd_ = -1;
  int watched_fd_ = -1;
  int refused_fd_ = -1;
  int signalled_fd_ = -1;    // the input whose arrival sends SIGIO
  uint32_t sigio_seen_ = 0;  // the count of SIGIOs at the last pause's end
  int signal_source_ = -1;   // the description of it that has O_ASYNC
  bool just_armed_ = false;  // input may have come before SIGIO was asked for
  int refused_signal_fd_ = -1;
};

}  // namespace platform::linux_os
