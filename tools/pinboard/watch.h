// pinboard watch: a live board of the simulated port in the terminal.
#pragma once

#include <string>

#include "platform/linux/sim_port.h"

// Runs the board on `port` until the user leaves it; gives the exit status.
// `address_text` is the port's four hex digits, as the programs show them.
int PinboardWatch(platform::linux_os::SimPort& port, const std::string& address_text);
