/*
 * Turns one command line into one act on the simulated port. RunToolLine hands the split line to
 * the lambda in PinboardMain, and Parse checks the command with its arguments and gives back a
 * closure. Settings are read and the port is opened when that closure runs, so a bad argument ends
 * as nullopt before the port is touched. The closures hold copies of the checked values and do not
 * depend on the argument strings.
 */
#include "tools/pinboard/pinboard.h"

#include <functional>
#include <iostream>
#include <optional>

#include "platform/linux/command_info.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/port/sim_port.h"
#include "platform/runtime.h"
#include "textconv/bit_text.h"
#include "textconv/hex_util.h"
#include "tools/common/tool_args.h"
#include "tools/pinboard/watch.h"

namespace {

using platform::linux_os::SimPort;
using tool_args::Number;
using tool_args::PinList;

constexpr platform::linux_os::CommandInfo kInfo = {
    .name = "pinboard",
    .summary = "wire the simulated parallel port by hand",
    .usage =
        "[LPT1|LPT2|LPTM|0xADDR] show [--json] | ground PIN... | open PIN... | "
        "inputs BYTE | float on|off | reset | watch   (PIN 10-17, BYTE 0-255: bit n = pin 10+n)",
};

// The pins 10-17 named, as a byte: bit n = pin 10 + n.
std::optional<uint8_t> PinMask(const std::vector<std::string>& pins) {
  // An empty list is refused, so a bare ground or open counts as bad usage and not as a command
  // that changes nothing.
  if (pins.empty()) return std::nullopt;
  unsigned mask = 0;
  for (const std::string& pin : pins) {
    const std::optional<unsigned> n = Number(pin, 10, 17);
    // The length test leaves one spelling per pin: 010 is refused whatever Number makes of it.
    if (!n || pin.size() != 2) return std::nullopt;
    // Pins 10 and 12 give 0x01 | 0x04 = 0x05; a pin named twice sets the same bit again.
    mask |= 1u << (*n - 10);
  }
  return static_cast<uint8_t>(mask);
}

void Show(const SimPort& port, std::ostream& out) {
  const platform::PinState pins = port.Pins();
  const SimPort::Counters c = port.Count();
  // WORD2hex gives four digits; substr(2) keeps the last two, which are enough for a byte.
  out << "Port " << WORD2hex(port.Base()) << ", simulated (" << port.Path() << ")\n"
      << "  outputs, pins 9..2:  " << ByteToBits(port.Data()) << "  data 0x"
      << WORD2hex(port.Data()).substr(2) << ", high: " << PinList(port.Data(), 2) << "\n"
      << "  inputs, pins 17..10: " << ByteToBits(pins.grounded)
      << "  grounded: " << PinList(pins.grounded, 10) << "; float "
      << (pins.floating ? "on" : "off") << "\n"
      << "  control written: 0x" << WORD2hex(port.Control()).substr(2) << "\n"
      << "  data_writes " << c.data_writes << ", status_reads " << c.status_reads
      << ", control_writes " << c.control_writes << ", control_reads " << c.control_reads << "\n";
}

void ShowJson(const SimPort& port, std::ostream& out) {
  const platform::PinState pins = port.Pins();
  const SimPort::Counters c = port.Count();
  // unsigned{} makes the byte values print as numbers, where a stream would write a uint8_t as a
  // character. The status is worked out from the same pin snapshot as grounded and float, so the
  // three agree.
  out << "{\"address\":\"" << WORD2hex(port.Base()) << "\",\"data\":" << unsigned{port.Data()}
      << ",\"control\":" << unsigned{port.Control()} << ",\"grounded\":" << unsigned{pins.grounded}
      << ",\"float\":" << (pins.floating ? "true" : "false")
      << ",\"status\":" << unsigned{platform::StatusAtPins(pins)}
      << ",\"data_writes\":" << c.data_writes << ",\"status_reads\":" << c.status_reads
      << ",\"control_writes\":" << c.control_writes << ",\"control_reads\":" << c.control_reads
      << ",\"changes\":" << port.ChangeCount() << "}\n";
}

// A command checked in full: `run` acts on the port only once the arguments are known good.
using Action = std::function<int(SimPort&, std::ostream&)>;

std::optional<Action> Parse(const std::string& command, const std::vector<std::string>& rest,
                            const std::string& address_text) {
  if (command == "show" && rest.empty()) {
    return [](SimPort& p, std::ostream& out) {
      Show(p, out);
      return 0;
    };
  }
  if (command == "show" && rest.size() == 1 && rest[0] == "--json") {
    return [](SimPort& p, std::ostream& out) {
      ShowJson(p, out);
      return 0;
    };
  }
  if (command == "ground" || command == "open") {
    const std::optional<uint8_t> mask = PinMask(rest);
    if (!mask) return std::nullopt;
    const bool ground = command == "ground";
    return [mask, ground](SimPort& p, std::ostream&) {
      // The first mask names pins to ground, the second pins to open, and one of them is 0: ground
      // 10 12 passes (0x05, 0), open 10 12 passes (0, 0x05).
      p.ChangeGrounded(ground ? *mask : 0, ground ? 0 : *mask);
      return 0;
    };
  }
  if (command == "inputs" && rest.size() == 1) {
    const std::optional<unsigned> byte = Number(rest[0], 0, 255);
    if (!byte) return std::nullopt;
    return [byte](SimPort& p, std::ostream&) {
      p.SetGrounded(static_cast<uint8_t>(*byte));
      return 0;
    };
  }
  if (command == "float" && rest.size() == 1 && (rest[0] == "on" || rest[0] == "off")) {
    const bool on = rest[0] == "on";
    return [on](SimPort& p, std::ostream&) {
      p.SetFloat(on);
      return 0;
    };
  }
  if (command == "reset" && rest.empty()) {
    return [](SimPort& p, std::ostream&) {
      p.Reset();
      return 0;
    };
  }
  if (command == "watch" && rest.empty()) {
    // The text is captured by copy because the parameter refers to a temporary that is gone when
    // the closure runs.
    return [address_text](SimPort& p, std::ostream& out) {
      // The board is drawn on the standard output's descriptor and not through this stream, so
      // text still buffered here has to go out first.
      out.flush();
      return PinboardWatch(p, address_text);
    };
  }
  // An unknown command and a known one with the wrong arguments both end here.
  return std::nullopt;
}

}  // namespace

int PinboardMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const tool_args::ToolParse parse = [&out](const tool_args::ToolLine& line) {
    std::optional<Action> action = Parse(line.verb, line.rest, WORD2hex(line.base));
    if (!action) return std::optional<tool_args::ToolAction>();
    // The action is moved in and the base copied, since `line` is only lent for the parse. `out`
    // may stay a reference: it outlives the RunToolLine call below.
    return std::optional<tool_args::ToolAction>([act = std::move(*action), base = line.base, &out] {
      const platform::linux_os::Settings settings = platform::linux_os::ReadSettings();
      std::unique_ptr<SimPort> port =
          SimPort::Open(platform::linux_os::EnsureRuntimeDir(settings), base);
      return act(*port, out);
    });
  };
  return tool_args::RunToolLine(args, kInfo, parse, out, err);
}
