// The signals a terminal program must answer. Everything the handlers call is
// async-signal-safe.
#pragma once

#include <cstddef>

namespace platform::linux_os {

struct StopHooks {
  void (*before_stop)() = nullptr;     // SIGTSTP: give the terminal back
  void (*after_continue)() = nullptr;  // SIGCONT: take it again
};

// From here on: SIGINT, SIGTERM, SIGHUP and SIGQUIT run the emergency
// cleanups (terminal, speaker) and end the program with 128 + the signal's
// number (130, 143, 129, 131); SIGTSTP calls before_stop and stops the
// program, SIGCONT calls after_continue and the continue cleanups; SIGWINCH and SIGCONT ask for a
// full repaint; SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT run the cleanups and go on as they
// would have (the handler that was there before, or the default; a SIGBUS in a fragile mapping,
// below, ends with its line instead); in AddressSanitizer builds an
// error it reports runs the cleanups too. SIGPIPE is ignored, so that a write to a closed pipe
// fails with EPIPE. Installs once per process; later calls only replace the hooks.
void InstallSignalHandlers(StopHooks hooks);

// A shared mapping that another process can cut short (the simulated port's
// file): a SIGBUS at an address inside it runs the cleanups, writes `line`
// (its newline included; it must live while registered) to stderr and ends the
// program with status 2. Up to eight at once.
void AddFragileMapping(const void* begin, size_t size, const char* line, size_t length);
void RemoveFragileMapping(const void* begin);

// Whether a resize or a continue came since the last call.
bool TakeRepaintRequest();
// Asks for a full repaint, as a resize would (the terminal was taken again).
void RequestRepaint();

}  // namespace platform::linux_os
