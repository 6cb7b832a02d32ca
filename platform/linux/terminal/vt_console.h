// The Linux virtual console's keyboard mode: taken for keycodes at the start,
// given back on every way out (signals, stops and crashes too) and, after a
// SIGKILL, by a watchdog process.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <memory>
#include <string>

#include "platform/linux/terminal/keycodes.h"
#include "platform/linux/terminal/vt_keyboard.h"

namespace platform::linux_os {

enum class VtChoice {
  kNoConsole,  // not a virtual console: key sequences
  kRefused,    // the console refused keycode mode: key sequences, and `why` says so
  kTaken,      // keycodes from now on, or from when we are brought to the foreground
};

// On a virtual console: saves the keyboard mode, reads the keymap and starts
// the watchdog. In the foreground (or on a console that is not our
// controlling terminal, where the kernel refuses but to root) it then
// switches to K_MEDIUMRAW and termios to `raw` (which the caller made fully
// raw on input); in the background TakeConsoleKeyboardAgain does that once
// we are brought forward. The caller gives the termios back itself, after
// GiveConsoleKeyboardBack.
VtChoice TakeConsoleKeyboard(int fd, const termios& raw, Keymap& keymap, std::string& why);

// Async-signal-safe; nothing when the keyboard is not taken. Gives back the
// saved mode and flushes the input, so that no keycode reaches the shell.
void GiveConsoleKeyboardBack();
// Async-signal-safe: keycode mode again after a continue, when in the foreground.
void TakeConsoleKeyboardAgain();
// At the normal end: gives the mode back and lets the watchdog go.
void EndConsoleKeyboard();

// The console's device for the keyboard.
std::unique_ptr<VtDevice> MakeVtDevice(int fd);

// A process that calls `restore(arg)` once the program that started it is
// gone (the returned descriptor, which only the program holds, closed by its
// end, however it came), then ends. It runs in its own process group and
// ignores SIGHUP, SIGINT, SIGTERM, SIGTSTP, SIGTTIN and SIGTTOU, so that
// neither the terminal's keys nor restoring from the background stop it. It
// keeps standard input and `keep_fd` and closes the rest. -1 when it could
// not be started.
struct Watchdog {
  pid_t pid = -1;
  int fd = -1;  // the program's end of the pipe
};
Watchdog StartWatchdog(void (*restore)(void*), void* arg, int keep_fd = -1);
// Async-signal-safe. The watchdog restores only while armed: armed while the
// program holds what it would restore, disarmed once it gave it back itself.
void ArmWatchdog(int fd, bool armed);

}  // namespace platform::linux_os
