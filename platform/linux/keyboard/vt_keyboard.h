// The keyboard on a Linux virtual console read as keycodes (K_MEDIUMRAW): every
// key with every modifier arrives, which the console's own key sequences lose
// or confuse. The console's Ctrl-C, Ctrl-\ and Ctrl-Z do nothing in this mode,
// so the keyboard acts for them, also while the program pauses;
// Ctrl-Alt-F1..F12 still switch consoles.
//
// Input is read eagerly (keycodes are of no use to whoever reads next); what
// is left at the end is flushed when the mode is given back. Whatever reset
// the console's mode behind our back (Alt-SysRq-R) is undone silently: after
// every read, and every kModeLookMs while the program looks for keys; the
// bytes read in the other mode are dropped, and the keys held then forgotten.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "platform/key_buffer.h"
#include "platform/linux/keyboard/input_watch.h"
#include "platform/linux/keyboard/keycodes.h"
#include "platform/platform.h"

namespace platform::linux_os {

// What the keyboard needs of the console; the Linux one is in vt_console.h.
class VtDevice {
 public:
  virtual ~VtDevice() = default;
  // Whether the console is in keycode mode for us now: taken, and we are in
  // the foreground (not stopped, not put in the background). A job brought
  // forward without a continue (bash's fg of a running job) takes the
  // console here, when it looks.
  virtual bool Active() = 0;
  // Whether something reset the console's mode while it was ours (Alt-SysRq-R);
  // if so it is set again, and the input waiting flushed: true.
  virtual bool Retook() = 0;
  // Whether the console was entered again (a continue, a console switch)
  // since the last call: the keys held then were released elsewhere.
  virtual bool TakeReentered() = 0;
  // Waits until input is readable, until `deadline` on CLOCK_MONOTONIC
  // (nullptr: no limit): 1 readable, 0 the deadline passed, -1 a signal came.
  virtual int WaitReadable(const timespec* deadline) = 0;
  // Reads what is waiting, at least one byte once readable; 0 at the input's end.
  virtual ssize_t Read(uint8_t* buffer, size_t size) = 0;
  // Sleeps `ms` without watching the input (it is not ours): 0, or -1 when a signal came.
  virtual int Nap(int ms) = 0;
  // Milliseconds on CLOCK_MONOTONIC.
  virtual int64_t NowMs() = 0;
  // Sends a signal to the console's foreground process group, as the
  // console's own Ctrl-C would.
  virtual void Signal(int sig) = 0;
  // Switches to virtual console `console` (1-12).
  virtual void Activate(int console) = 0;
  // The descriptor a pause watches.
  virtual int Fd() = 0;
};

class VtKeyboard : public InputWatch {
 public:
  // How often the mode is looked at while no read comes; and how long a wait
  // sleeps while the console is not ours, before it looks again.
  static constexpr int kModeLookMs = 100;
  static constexpr int kInactiveWaitMs = 100;

  VtKeyboard(VtDevice& device, const Keymap& keymap)
      : InputWatch(true), device_(device), translator_(keymap) {}

  bool KeyWaiting() override;
  uint8_t NextKey() override;
  void WaitForKey() override;

  // Every pause watches the keys (MustWatch), and takes those that come at
  // once: a Ctrl-C acts while the program pauses. Nothing is watched while
  // the console is not ours or the input has ended.
  int WatchFd() override { return eof_ || !device_.Active() ? -1 : device_.Fd(); }
  void Watched(bool readable) override;

 private:
  // Reads and translates what is waiting; false when nothing could be read.
  bool ReadWaiting();
  // Waits (without limit) for input it may read, repainting after signals.
  void WaitInput();
  // Every kModeLookMs: whether the mode was reset, and so taken again.
  bool LookAtMode();

  VtDevice& device_;
  KeycodeTranslator translator_;
  KeyBuffer keys_;  // the PC's keyboard buffer and its rules
  bool eof_ = false;
  int64_t mode_looked_ms_ = 0;
};

}  // namespace platform::linux_os
