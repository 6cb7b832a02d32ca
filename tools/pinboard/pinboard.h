// pinboard [LPT1|LPT2|LPTM|0xADDR] COMMAND: shows and sets the pins of the
// simulated port, as the wiring would.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `args` without the program's name. Gives the exit status: 0, 2 for bad
// arguments (a usage line on `err`, nothing changed) or a state file refused.
int PinboardMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
