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
#include <vector>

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

// The backend the port of MakePort attached through ("sim", "ppdev", "direct",
// "gpio"), also behind a traced port; empty before Attach.
std::string BackendOf(Port& port);

// What Attach would find for `base` now, found by the same choice, but
// without opening the simulated port or requesting gpio lines: a real port
// is claimed and let go at once, as at a program's start, and no register is
// written. `lines`: what a program would say on its error stream.
struct PortProbe {
  std::string backend;  // empty when refused
  std::vector<std::string> lines;
  bool refused = false;  // a program would end with status 2
};
PortProbe ProbePort(const Settings& settings, uint16_t base, OsCalls& os = RealOs(),
                    GpioCalls& gpio = RealGpio());

// The parallel ports the kernel lists, and whether ppdev (opening the device)
// and direct I/O (ioperm on the registers) are permitted now: empty, or why not.
struct ParportInfo {
  std::string device;  // /dev/parportN
  std::optional<uint16_t> base;
  std::string ppdev_refused, direct_refused;
};
std::vector<ParportInfo> ListParports(OsCalls& os = RealOs());

}  // namespace platform::linux_os
