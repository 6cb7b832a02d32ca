// tolvane info and tolvane release: the machine as a whole rather than one port.
#pragma once

#include <iosfwd>

#include "platform/linux/linux_parts.h"

// The parallel ports the kernel lists (ppdev and direct I/O permitted, or why
// not), the gpiochips, the simulated ports of the runtime directory, and which
// backend LPT1, LPT2 and LPTM would get now. Changes nothing. Gives 0.
int ShowInfo(const platform::linux_os::Settings& settings, std::ostream& out);

// Lets go of the gpio lines kept between programs. Gives 0, or 2 with a line on `err`.
int ReleaseKept(const platform::linux_os::Settings& settings, std::ostream& out, std::ostream& err);
