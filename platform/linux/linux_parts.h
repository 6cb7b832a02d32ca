// The pieces of the Linux platform, each built in its own file, and the
// settings they are built from. Only platform/linux and tools include this.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::linux_os {

// The value of the environment variable `name`; empty where it is unset.
inline std::string EnvText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Letters of ASCII in the other case, as tolower and toupper give them in the
// C locale the programs run in, without the C library's case tables (a read
// of those fetches some 80 KiB of its pages into every program).
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}
constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}
constexpr bool AsciiLetter(char c) {
  return AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z';
}

// The platform's settings, from the environment (TOLVANE_BACKEND and friends).
struct Settings {
  std::string backend = "auto";            // auto, ppdev, direct, sim, gpio
  std::string sound = "auto";              // auto, console, evdev, audio, none
  std::string runtime_dir;                 // resolved, not yet created
  std::string trace;                       // VCD file name, empty: no trace
  std::string trace_accesses = "changes";  // changes: repeats counted; all: each recorded
  std::string lpt1, lpt2, lptm;  // TOLVANE_LPT1 ... as given (a device, address or gpio lines)
};

// Reads the settings. A value not allowed: one line on stderr naming the
// setting and the values allowed, then exit status 2 (ProgramEnd{2}).
Settings ReadSettings();
// The same, false after that line instead of the ending: for a start that
// has nothing to unwind yet, where an exception would fetch the unwinder's
// pages for one line.
bool ReadSettingsInto(Settings& s);

// Text for an error line: control characters in caret form (ESC as ^[, DEL
// as ^?), so that a value echoed never reaches the terminal as a command.
std::string VisibleText(std::string_view text);

// Writes `line` (ended by the caller's newline) to stderr in one write, so
// that a refusal is one whole line even beside other writers. No stream of
// the C++ library is used: setting up iostreams and their locale costs every
// program's start a few hundred KiB of the library's pages.
void StderrLine(std::string_view line);

// Creates the runtime directory (mode 0700) when missing and returns it;
// refuses, with one line and ProgramEnd{2}, one that PrivateDirWhy refuses.
std::string EnsureRuntimeDir(const Settings& settings);

// Why `dir` is no private directory of the user's, the end of a sentence that
// begins with its name ("is a symbolic link, which is refused"), or empty: a
// symbolic link, not a directory, another user's, or one that its group or
// others may write, in which another user could plant what the kit then uses.
std::string PrivateDirWhy(const std::string& dir);

// What the port, speaker and trace write on the error stream.
using NoticeFn = std::function<void(const std::string&)>;

// The port backend chosen by the settings; it opens the port at Attach.
std::unique_ptr<Port> MakePort(const Settings& settings, NoticeFn notice);

// The speaker chosen by the settings (and the fallback order).
std::unique_ptr<Speaker> MakeSpeaker(const Settings& settings, NoticeFn notice);

// What a port backend knows of its registers once it is attached, before the
// program's first access: the simulated port its latches and its pins; a real
// port nothing (reading it would be an access of its own).
struct KnownRegisters {
  std::optional<uint8_t> data, control, status, control_in;
};
// The registers' values as the port returned by MakePort knows them.
KnownRegisters KnownRegistersOf(Port& port);

// The trace of port and speaker activity, or nullptr when TOLVANE_TRACE is unset.
class Trace {
 public:
  virtual ~Trace() = default;
  // Creates (or replaces) the file and writes its header, with the registers'
  // starting values where `known` has them and `x` elsewhere. Called once the
  // port is attached, so that a run refused before its first port access
  // leaves an existing file as it was; the first change opens it otherwise.
  // Only a regular file of the user's own is replaced, never through a
  // symbolic link: else one line through `notice` and EndProgram(2).
  virtual void Start(const KnownRegisters& known) = 0;
  virtual void DataWrite(uint8_t value) = 0;
  virtual void ControlWrite(uint8_t value) = 0;
  virtual void StatusRead(uint8_t value) = 0;
  virtual void ControlRead(uint8_t value) = 0;
  virtual void Tone(uint16_t hz) = 0;  // 0: silent
};
// A tone that sounds when a signal ends or stops the program is closed in the
// file (tone 0) from the emergency cleanups; it opens again after a continue.
std::unique_ptr<Trace> MakeTrace(const Settings& settings, const Clock& clock, NoticeFn notice);
// `port` with every access of its registers traced too; `port` itself when
// `trace` is null. Its Attach starts the trace once the port is had.
std::unique_ptr<Port> MakeTracedPort(std::unique_ptr<Port> port, Trace* trace);
// The port MakeTracedPort wrapped, or `port` itself.
Port& UntracedPort(Port& port);

// The launcher; a speech program it will not run is named through `notice`.
std::unique_ptr<Launcher> MakeLauncher(NoticeFn notice);
std::unique_ptr<Files> MakeFiles(const Settings& settings);

// Work to do on every way out, signals and crashes included: restore the
// terminal, silence the speaker. Each function must be async-signal-safe.
// `on_stop` cleanups also run when the program is stopped (Ctrl-Z): a stopped
// program must not leave the speaker sounding. `on_continue`, when given, runs
// when the program goes on after a stop (SIGCONT) and undoes what the stop did:
// a tone the program still sounds sounds again.
void AddEmergencyCleanup(void (*fn)(void*), void* arg, bool on_stop = false,
                         void (*on_continue)(void*) = nullptr);
void RemoveEmergencyCleanup(void (*fn)(void*), void* arg);
void RunEmergencyCleanups();
// RunEmergencyCleanups for an ending by signal `sig`, which EndingSignal tells
// the cleanups (a child of ours is handed the same signal).
void RunEndingCleanups(int sig);
// The signal that is ending the program, 0 when none.
int EndingSignal();
void RunStopCleanups();
// True while the stop cleanups run (the program is being stopped, not ended).
bool StopInProgress();
// Oldest first. Skipped while an ending signal waits: the program is about to
// end, and nothing that the stop silenced may sound again.
void RunContinueCleanups();

}  // namespace platform::linux_os
