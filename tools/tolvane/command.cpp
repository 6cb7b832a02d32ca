/*
 * Reads or drives a parallel port for one shell command. The lambda in TolvaneMain gets the split
 * line, and the verb's parser checks the arguments and gives back a closure. When it runs, the
 * settings are read, an OpenedPort is built and the verb acts on it. info and release go through
 * ParseWholeMachine instead and build no OpenedPort. pulse and watch share g_signal with the
 * signal handler, which lets them end in good order where the default action would kill the
 * process.
 */
#include "tools/tolvane/command.h"

#include <signal.h>

#include <functional>
#include <iostream>
#include <optional>

#include "platform/console.h"
#include "platform/linux/clock.h"
#include "platform/linux/command_info.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/port/backends.h"
#include "platform/runtime.h"
#include "textconv/bit_text.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"
#include "tools/common/tool_args.h"
#include "tools/tolvane/info.h"
#include "tools/tolvane/watch.h"

namespace {

using platform::linux_os::Settings;
using tool_args::Number;
using tool_args::PinList;

constexpr platform::linux_os::CommandInfo kInfo = {
    .name = "tolvane",
    .summary = "the parallel port from the shell: get, set, pulse and watch its pins",
    .usage =
        "[LPT1|LPT2|LPTM|0xADDR] get [PIN] [--json] | set BYTE | set PIN=0|1... | "
        "toggle PIN | pulse PIN MS | watch [PIN...] [-n N] [--timeout MS] [--iso] [--json] | "
        "info | release [CHIP]   (output PIN 2-9, input PIN 10-17)",
};

// Limits pulse and --timeout, and serves as the largest count for -n too.
constexpr unsigned kLongestMs = 86400000;  // a day

// The port as the command line or TOLVANE names it: "LPT1 (0378)", or "D010".
std::string PortLabel(uint16_t base) {
  const char* name = base == 0x378 ? "LPT1" : base == 0x278 ? "LPT2" : base == 0x3BC ? "LPTM" : "";
  return *name ? std::string(name) + " (" + WORD2hex(base) + ")" : WORD2hex(base);
}

// The platform's parts the Tolvane unit needs on the command line: the real
// port and clock; a console, keyboard and speaker that no verb uses.
class QuietSink : public platform::ConsoleSink {
 public:
  void Stream(std::string_view) override {}
  void Flush() override {}
  void Present(const platform::Screen&) override {}
  void Restore() override {}
  void Close(int) override {}
};
class NoKeys : public platform::Keyboard {
 public:
  // No key is ever waiting and WaitForKey returns at once, so code that asks for a key cannot hang
  // the command.
  bool KeyWaiting() override { return false; }
  uint8_t NextKey() override { return 0; }
  void WaitForKey() override {}
};
class Silent : public platform::Speaker {
 public:
  void ToneOn(uint16_t) override {}
  void ToneOff() override {}
};
class CommandSystem : public platform::System {
 public:
  explicit CommandSystem(std::ostream& err) : err_(err) {}
  std::string EnvValue(std::string_view name) override {
    // The name is put into upper case before the lookup; an unset variable and an empty one look
    // the same to the caller.
    const char* value = std::getenv(UpperText(name).c_str());
    return value ? value : "";
  }
  // The unit is told of no arguments; the command line belongs to the verbs here.
  int ArgCount() override { return 0; }
  std::string ArgText(int) override { return {}; }
  void ErrorLine(std::string_view text) override {
    err_ << platform::linux_os::VisibleText(text) << std::endl;
  }

 private:
  std::ostream& err_;
};

// Set by SIGINT, SIGTERM and SIGHUP while a pulse or a watch runs.
volatile sig_atomic_t g_signal = 0;
// Stores the number and nothing else, since little more is allowed in a handler. The loops look at
// it between their steps.
extern "C" void OnEndingSignal(int sig) {
  g_signal = sig;
}

// The port opened as a program opens it, with the Tolvane unit on it.
struct OpenedPort {
  // The notice function captures `this`, so the object must stay where it was built.
  OpenedPort(const Settings& settings, uint16_t base, std::ostream& err)
      : system(err),
        notice([this](const std::string& line) { system.ErrorLine(line); }),
        launcher(platform::linux_os::MakeLauncher(notice)),
        files(platform::linux_os::MakeFiles(settings)),
        trace(platform::linux_os::MakeTrace(settings, clock, notice)),
        port(platform::linux_os::MakeTracedPort(platform::linux_os::MakePort(settings, notice),
                                                trace.get())),
        console(sink),
        p{*port, clock, console, keys, speaker, system, *launcher, *files},
        unit(p, base) {
    // Runs when all members are in place, because opening the port may already need them.
    unit.OpenPort(base);
  }

  // The data latch, as the port's data register reads.
  uint8_t Latch() { return port->PortIn(unit.DataPort()); }
  // Takes a new reading before giving the bits, so a caller can poll with it.
  uint8_t Inputs() {
    unit.ReadInputs();
    return unit.InputBits();
  }

  // Members are built in this order, whatever the constructor's list says, and destroyed in
  // reverse. The parts must stand before `p`, which is filled from them, and `p` before `unit`.
  CommandSystem system;
  platform::linux_os::NoticeFn notice;
  platform::linux_os::LinuxClock clock;
  std::unique_ptr<platform::Launcher> launcher;
  std::unique_ptr<platform::Files> files;
  std::unique_ptr<platform::linux_os::Trace> trace;
  std::unique_ptr<platform::Port> port;
  QuietSink sink;
  platform::Console console;
  NoKeys keys;
  Silent speaker;
  platform::Platform p;
  Tolvane unit;
};

void ShowPins(OpenedPort& open, uint16_t base, bool json, std::ostream& out) {
  const uint8_t inputs = open.Inputs();
  const uint8_t latch = open.Latch();
  const std::string backend = platform::linux_os::BackendOf(*open.port);
  if (json) {
    // Both kinds of label have the short name in their first four characters: "LPT1 (0378)" gives
    // LPT1 and "D010" stays as it is.
    out << "{\"port\":\"" << PortLabel(base).substr(0, 4) << "\",\"address\":\"" << WORD2hex(base)
        << "\",\"backend\":\"" << backend << "\",\"inputs\":" << unsigned{inputs}
        << ",\"outputs\":" << unsigned{latch} << "}\n";
    return;
  }
  out << "Port " << PortLabel(base) << ", " << backend << "\n"
      << "  inputs, pins 17..10: " << ByteToBits(inputs) << "  0x" << WORD2hex(inputs).substr(2)
      << ", grounded: " << PinList(inputs, 10) << "\n"
      << "  outputs, pins 9..2:  " << ByteToBits(latch) << "  0x" << WORD2hex(latch).substr(2)
      << ", high: " << PinList(latch, 2) << "\n";
}

// Pauses `ms` in steps short enough to see a signal; false when one came.
bool PauseWatchingSignals(platform::Clock& clock, unsigned ms) {
  while (ms > 0 && !g_signal) {
    // 50 ms is waited as 20, 20 and 10. The small steps also keep the value within PauseMs's 16
    // bits, which a day in milliseconds would exceed.
    const unsigned step = ms < 20 ? ms : 20;
    clock.PauseMs(static_cast<uint16_t>(step));
    ms -= step;
  }
  return !g_signal;
}

void CatchEndingSignals() {
  struct sigaction sa {};
  // The empty initializer leaves out SA_RESTART, so a signal can break off a blocking call instead
  // of having it resumed.
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// A verb checked in full: it acts on the opened port only once every argument is good.
using Action = std::function<int(OpenedPort&, uint16_t base, std::ostream& out)>;

// A pin number from `low` to `high`, written plainly ("15", not "015" or "0xF").
std::optional<unsigned> Pin(const std::string& text, unsigned low, unsigned high) {
  const std::optional<unsigned> pin = Number(text, low, high);
  if (!pin || text != std::to_string(*pin)) return std::nullopt;
  return pin;
}

// One of the output pins 2-9, as its output bit's mask.
std::optional<uint8_t> OutputPin(const std::string& text) {
  const std::optional<unsigned> pin = Pin(text, 2, 9);
  if (!pin) return std::nullopt;
  // Pin 2 gives 0x01, pin 9 gives 0x80.
  return static_cast<uint8_t>(1u << (*pin - 2));
}

std::optional<Action> ParseGet(const std::vector<std::string>& rest) {
  bool json = false;
  std::optional<unsigned> pin;
  for (const std::string& arg : rest) {
    // A second --json does not match here and is then refused as a pin.
    if (arg == "--json" && !json) {
      json = true;
      continue;
    }
    if (pin) return std::nullopt;
    pin = Pin(arg, 2, 17);
    if (!pin) return std::nullopt;
  }
  // Tested after the loop, so the two are refused together in either order.
  if (json && pin) return std::nullopt;
  if (pin) {
    const unsigned n = *pin;
    return [n](OpenedPort& open, uint16_t, std::ostream& out) {
      // Pins from 10 up come from the inputs, the others from the latch: pin 12 is input bit 2,
      // pin 9 latch bit 7.
      const bool on = n >= 10 ? (open.Inputs() >> (n - 10)) & 1 : (open.Latch() >> (n - 2)) & 1;
      out << (on ? "1" : "0") << "\n";
      return 0;
    };
  }
  return [json](OpenedPort& open, uint16_t base, std::ostream& out) {
    ShowPins(open, base, json, out);
    return 0;
  };
}

std::optional<Action> ParseSet(const std::vector<std::string>& rest) {
  // The equals sign tells the two forms apart: "set 5" writes the whole byte 5, "set 5=1" sets pin
  // 5 alone.
  if (rest.size() == 1 && rest[0].find('=') == std::string::npos) {
    const std::optional<unsigned> byte = Number(rest[0], 0, 255);
    if (!byte) return std::nullopt;
    return [byte](OpenedPort& open, uint16_t, std::ostream&) {
      open.unit.WriteOutputs(static_cast<uint8_t>(*byte));
      return 0;
    };
  }
  if (rest.empty()) return std::nullopt;
  uint8_t high = 0, low = 0;
  for (const std::string& arg : rest) {
    const size_t eq = arg.find('=');
    // Exactly one character must follow the sign, so "5=" and "5=10" are refused.
    if (eq == std::string::npos || eq + 2 != arg.size()) return std::nullopt;
    const std::optional<uint8_t> mask = OutputPin(arg.substr(0, eq));
    const char level = arg[eq + 1];
    // A pin named twice is refused, even with the same level, so `high` and `low` never share a
    // bit.
    if (!mask || (level != '0' && level != '1') || ((high | low) & *mask)) return std::nullopt;
    (level == '1' ? high : low) |= *mask;
  }
  return [high, low](OpenedPort& open, uint16_t, std::ostream&) {
    // The latch is read when the action runs, and unnamed pins keep their level. With 0xF0 in it,
    // "2=1 9=0" gives (0xF0 | 0x01) & ~0x80 = 0x71.
    open.unit.WriteOutputs(static_cast<uint8_t>((open.Latch() | high) & ~low));
    return 0;
  };
}

std::optional<Action> ParseToggle(const std::vector<std::string>& rest) {
  if (rest.size() != 1) return std::nullopt;
  const std::optional<uint8_t> mask = OutputPin(rest[0]);
  if (!mask) return std::nullopt;
  return [mask](OpenedPort& open, uint16_t, std::ostream&) {
    // Toggling pin 4 (mask 0x04) turns a latch of 0x05 into 0x01.
    open.unit.WriteOutputs(static_cast<uint8_t>(open.Latch() ^ *mask));
    return 0;
  };
}

// The pin to the other level for MS, then back; a signal meanwhile puts it back at once.
std::optional<Action> ParsePulse(const std::vector<std::string>& rest) {
  if (rest.size() != 2) return std::nullopt;
  const std::optional<uint8_t> mask = OutputPin(rest[0]);
  const std::optional<unsigned> ms = Number(rest[1], 1, kLongestMs);
  if (!mask || !ms) return std::nullopt;
  return [mask, ms](OpenedPort& open, uint16_t, std::ostream&) {
    // Comes before the first write: a signal that still had its default action could end the
    // process with the pin left at the other level.
    CatchEndingSignals();
    const uint8_t before = open.Latch();
    open.unit.WriteOutputs(static_cast<uint8_t>(before ^ *mask));
    // The result is not needed, as the pin goes back whether the time ran out or a signal came.
    PauseWatchingSignals(open.clock, *ms);
    open.unit.WriteOutputs(before);
    // The shell's convention for an end by signal: SIGINT is 2 and gives 130.
    return g_signal ? 128 + g_signal : 0;
  };
}

std::optional<Action> ParseWatch(const std::vector<std::string>& rest) {
  WatchOptions options;
  uint8_t pins = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    const bool has_value = i + 1 < rest.size();
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--iso") {
      options.iso = true;
    } else if (arg == "-n" && has_value && !options.count) {
      // ++i steps over the value so that the loop does not take it for a pin. A repeated -n, or
      // one without a value, misses this branch and is refused as a pin.
      options.count = Number(rest[++i], 1, kLongestMs);
      if (!options.count) return std::nullopt;
    } else if (arg == "--timeout" && has_value && !options.timeout_ms) {
      options.timeout_ms = Number(rest[++i], 1, kLongestMs);
      if (!options.timeout_ms) return std::nullopt;
    } else if (const std::optional<unsigned> pin = Pin(arg, 10, 17)) {
      // Pins add up in one mask, 10 and 12 giving 0x05; a repeated pin changes nothing.
      pins |= static_cast<uint8_t>(1u << (*pin - 10));
    } else {
      return std::nullopt;
    }
  }
  // No pin named means all eight.
  options.pins = pins ? pins : 0xFF;
  return [options](OpenedPort& open, uint16_t, std::ostream& out) {
    CatchEndingSignals();
    // The inputs are passed as a function, so Watch can take a new reading when it needs one.
    const int status = Watch(
        options, open.clock, [&open] { return open.Inputs(); }, g_signal, out, open.system);
    return status;
  };
}

std::optional<Action> Parse(const std::string& verb, const std::vector<std::string>& rest) {
  if (verb == "get") return ParseGet(rest);
  if (verb == "set") return ParseSet(rest);
  if (verb == "toggle") return ParseToggle(rest);
  if (verb == "pulse") return ParsePulse(rest);
  if (verb == "watch") return ParseWatch(rest);
  return std::nullopt;
}

// info and release are of the machine, not of one port: no port named; release may name a chip.
std::optional<tool_args::ToolAction> ParseWholeMachine(const tool_args::ToolLine& line,
                                                       std::ostream& out, std::ostream& err) {
  // A named port makes info and release bad usage, since it would have no effect on them.
  if (line.port_named) return std::nullopt;
  if (line.verb == "info" && line.rest.empty()) {
    return [&out] { return ShowInfo(platform::linux_os::ReadSettings(), out); };
  }
  if (line.verb == "release" && line.rest.size() <= 1) {
    // An empty text stands for no chip named.
    const std::string chip = line.rest.empty() ? "" : line.rest[0];
    return [chip, &out, &err] {
      return ReleaseLines(platform::linux_os::ReadSettings(), chip, out, err);
    };
  }
  return std::nullopt;
}

}  // namespace

int TolvaneMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const tool_args::ToolParse parse = [&out, &err](const tool_args::ToolLine& line) {
    // Sorted out before Parse, which knows only the verbs that need an opened port.
    if (line.verb == "info" || line.verb == "release") return ParseWholeMachine(line, out, err);
    std::optional<Action> action = Parse(line.verb, line.rest);
    if (!action) return std::optional<tool_args::ToolAction>();
    return std::optional<tool_args::ToolAction>(
        [act = std::move(*action), base = line.base, &out, &err] {
          const Settings settings = platform::linux_os::ReadSettings();
          // Lives for this one action and is taken down before the status goes back to the caller.
          OpenedPort open(settings, base, err);
          return act(open, base, out);
        });
  };
  return tool_args::RunToolLine(args, kInfo, parse, out, err);
}
