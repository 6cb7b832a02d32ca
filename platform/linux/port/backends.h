// The port backends behind MakePort: ppdev, direct I/O, the simulated port,
// gpio lines, and auto's choice among them. Each program's base address is one of the
// legacy names (LPT1 0x378, LPT2 0x278, LPTM 0x3BC); TOLVANE_LPT1 and its
// twins say where that port really is.
//
// These live in the library kit_port_backends, which needs no terminal: a
// test driver (static, for a small VM) links it alone and calls MakePort,
// Attach, PortOut and PortIn; a refusal is one line through `notice` and
// a ProgramEnd{2} thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/linux_parts.h"
#include "platform/linux/port/gpio_seam.h"
#include "platform/linux/port/os_seam.h"

namespace platform::linux_os {

// "/dev/parportN".
bool IsParportDevice(const std::string& text);
// "0xD010": 0x and one to four hex digits, a base with room for its three registers.
std::optional<uint16_t> ParseIoAddress(const std::string& text);

// MakePort with the OS calls given: errors go to `notice` as one line each,
// then EndProgram(2).
std::unique_ptr<Port> MakePortWith(const Settings& settings, NoticeFn notice, OsCalls& os,
                                   GpioCalls& gpio = RealGpio());

}  // namespace platform::linux_os
