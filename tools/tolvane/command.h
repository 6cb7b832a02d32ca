// tolvane [PORT] VERB ...: the port from the shell. Opens the port as the
// programs do (the same settings, backends, refusals and trace) and acts once:
// get, set, toggle, pulse, watch; info tells what the machine has; release
// lets kept gpio lines go.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// `args` without the program's name. Gives the exit status: 0; 1 when a
// watch with a timeout did not see what it waited for; 2 for bad arguments
// (the usage line on `err`, nothing touched) and for refusals (one line);
// 128 + the signal's number when a signal ended a pulse or a watch.
int TolvaneMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
