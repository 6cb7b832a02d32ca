// The pieces of the Linux platform, each built in its own file, and the
// settings they are built from. Only platform/linux and tools include this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace platform::linux_os {

// The platform's settings, from the environment (TOLVANE_BACKEND and friends).
struct Settings {
  std::string backend = "auto";  // auto, ppdev, direct, sim, gpio
  std::string sound = "auto";    // auto, console, evdev, audio, none
  std::string runtime_dir;       // resolved, not yet created
  std::string trace;             // VCD file name, empty: no trace
  std::string lpt1, lpt2, lptm;  // TOLVANE_LPT1 ... as given (a device, address or gpio lines)
};

// Reads the settings. A value not allowed: one line on stderr naming the
// setting and the values allowed, then exit status 2 (ProgramEnd{2}).
Settings ReadSettings();

// Creates the runtime directory (mode 0700) when missing and returns it;
// refuses one not owned by the user or that is a symbolic link (ProgramEnd{2}).
std::string EnsureRuntimeDir(const Settings& settings);

// What the port, speaker and trace write on the error stream.
using NoticeFn = std::function<void(const std::string&)>;

// The port backend chosen by the settings; it opens the port at Attach.
std::unique_ptr<Port> MakePort(const Settings& settings, NoticeFn notice);

// The speaker chosen by the settings (and the fallback order).
std::unique_ptr<Speaker> MakeSpeaker(const Settings& settings, NoticeFn notice);

// The trace of port and speaker activity, or nullptr when TOLVANE_TRACE is unset.
class Trace {
 public:
  virtual ~Trace() = default;
  virtual void DataWrite(uint8_t value) = 0;
  virtual void ControlWrite(uint8_t value) = 0;
  virtual void StatusRead(uint8_t value) = 0;
  virtual void ControlRead(uint8_t value) = 0;
  virtual void Tone(uint16_t hz) = 0;  // 0: silent
};
std::unique_ptr<Trace> MakeTrace(const Settings& settings, const Clock& clock, NoticeFn notice);

std::unique_ptr<Launcher> MakeLauncher();
std::unique_ptr<Files> MakeFiles(const Settings& settings);

// Work to do on every way out, signals and crashes included: restore the
// terminal, silence the speaker. Each function must be async-signal-safe.
// `on_stop` cleanups also run when the program is stopped (Ctrl-Z): a stopped
// program must not leave the speaker sounding.
void AddEmergencyCleanup(void (*fn)(void*), void* arg, bool on_stop = false);
void RemoveEmergencyCleanup(void (*fn)(void*), void* arg);
void RunEmergencyCleanups();
void RunStopCleanups();

}  // namespace platform::linux_os
