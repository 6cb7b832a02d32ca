// The Linux virtual console's keyboard mode: taken for keycodes at the start,
// given back on every way out (signals, stops and crashes too) and, after a
// SIGKILL, by a watchdog process.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <map>
#include <memory>
#include <new>
#include <string>

#include "platform/linux/keyboard/keycodes.h"
#include "platform/linux/keyboard/vt_keyboard.h"

namespace platform::linux_os {

enum class VtChoice {
  kNoConsole,  // not a virtual console: key sequences
  kRefused,    // the console refused keycode mode: key sequences, and `why` says so
  kTaken,      // keycodes from now on, or from when we are brought to the foreground
};

// Zeroed memory that the program shares with the watchdog it starts later, so
// that the watchdog gives back from the program's state as it is at the end,
// not as it was at the fork; nullptr when none can be had. SharedState places
// a T there (or, failing that, in the process's own memory): for globals.
void* SharedWithWatchdog(size_t size);
template <typename T>
T& SharedState() {
  if (void* p = SharedWithWatchdog(sizeof(T))) return *new (p) T();
  static T own;
  return own;
}

// On a virtual console: saves the keyboard mode, reads the keymap and starts
// the watchdog, which calls `give_back` once the program is gone, or stopped
// from outside (SIGSTOP, which the program cannot see) while it held the
// console; `give_back` must call GiveConsoleKeyboardBack. In the foreground (or on a console that
// is not our controlling terminal, where the kernel refuses but to root) it then switches to
// K_MEDIUMRAW and termios to `raw` (which the caller made fully raw on input); in the background
// TakeConsoleKeyboardAgain does that once we are brought forward. The caller gives the termios back
// itself, after GiveConsoleKeyboardBack.
VtChoice TakeConsoleKeyboard(int fd, const termios& raw, Keymap& keymap, std::string& why,
                             void (*give_back)());

// Async-signal-safe; nothing when the keyboard is not taken. Gives back the
// saved mode (where the console is still in keycode mode) and flushes the
// input, so that no keycode reaches the shell.
void GiveConsoleKeyboardBack();
// Async-signal-safe: keycode mode again after a continue, when in the
// foreground; also when we hold it still but something reset the mode.
void TakeConsoleKeyboardAgain();
// Async-signal-safe: whether the console is no longer in keycode mode while
// ours (Alt-SysRq-R, kbd_mode); if so it is again, the input flushed: true.
bool RetakeLostConsoleMode();
// At the normal end: gives the mode back and lets the watchdog go.
void EndConsoleKeyboard();

// Where the console refused keycodes: the strings its keymap sends for the
// function keys, with their PC scan codes (see ReadFunctionKeyStrings).
std::map<std::string, uint8_t> ConsoleFunctionKeyStrings(int fd);

// The console's device for the keyboard. `look` (nullptr: none) is called
// while the console is not ours, to take it if we were brought forward.
std::unique_ptr<VtDevice> MakeVtDevice(int fd, bool (*look)());

// A process that calls `restore(arg)` once the program that started it is
// gone (the returned descriptor, which only the program holds, closed by its
// end, however it came), then ends. While armed it also looks every
// kStopLookMs whether the program is stopped (SIGSTOP from outside, which
// no handler sees: /proc/PID/stat says T) and then calls `on_stop(arg)` and
// disarms; the program arms it again when it takes the console again. (The
// watchdog is the program's child, so waitid cannot tell it of its parent's
// stop; to be the parent it would have to be the process the shell started,
// and the shell's job would no longer be the program.) It runs in its own process group and
// ignores SIGHUP, SIGINT, SIGTERM, SIGTSTP, SIGTTIN and SIGTTOU, so that
// neither the terminal's keys nor restoring from the background stop it. It
// keeps standard input and `keep_fd` and closes the rest. -1 when it could
// not be started.
struct Watchdog {
  pid_t pid = -1;
  int fd = -1;  // the program's end of the pipe
};
constexpr int kStopLookMs = 100;
Watchdog StartWatchdog(void (*restore)(void*), void* arg, int keep_fd = -1,
                       void (*on_stop)(void*) = nullptr);
// Whether process `pid` is stopped (by a signal; not traced), from /proc.
bool ProcessStopped(pid_t pid);
// Async-signal-safe. The watchdog restores only while armed: armed while the
// program holds what it would restore, disarmed once it gave it back itself.
void ArmWatchdog(int fd, bool armed);

}  // namespace platform::linux_os
