// tolvane info and tolvane release: the machine as a whole rather than one port.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/linux/linux_parts.h"

// The parallel ports the kernel lists (ppdev and direct I/O permitted, or why
// not), the gpiochips, the simulated ports of the runtime directory, and which
// backend LPT1, LPT2 and LPTM would get now. Changes nothing. Gives 0.
int ShowInfo(const platform::linux_os::Settings& settings, std::ostream& out);

// Lets go of the gpio lines the line keeper holds between programs, of
// `chip` (a name, path or label) or of every chip when empty; lines a running
// program uses stay, named on `err`. Gives 0, 1 when some stayed, 2 when no
// chip answers to `chip` (one line on `err`).
int ReleaseLines(const platform::linux_os::Settings& settings, const std::string& chip,
                 std::ostream& out, std::ostream& err);
