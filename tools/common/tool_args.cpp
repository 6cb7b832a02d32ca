/*
 * Runs a tool's command line in stages: help, split, parse, action. SplitToolLine asks PortName
 * whether the first argument is a port; if not, it takes that argument as the verb and the port
 * from DefaultPort. The caller's parse returns an action without running it, so a refused line
 * ends in the usage text before the action starts. RunToolLine turns the outcome, the exceptions
 * it catches included, into an exit status.
 */
#include "tools/common/tool_args.h"

#include <cstdlib>
#include <ostream>
#include <stdexcept>

#include "platform/linux/port/backends.h"
#include "platform/runtime.h"
#include "textconv/hex_util.h"

namespace tool_args {

std::optional<uint16_t> PortName(const std::string& text) {
  const std::string upper = UpperText(text);
  if (upper == "LPT1") return 0x378;
  if (upper == "LPT2") return 0x278;
  if (upper == "LPTM") return 0x3BC;
  return platform::linux_os::ParseIoAddress(text);
}

uint16_t DefaultPort() {
  const char* value = std::getenv("TOLVANE");
  const std::string choice = value ? std::string(value).substr(0, 20) : "";
  const std::string upper = UpperText(choice);
  // Anything else, an I/O address included, gives LPT1; only PortName accepts addresses.
  if (upper == "LPT2") return 0x278;
  if (upper == "LPTM") return 0x3BC;
  return 0x378;
}

std::optional<unsigned> Number(const std::string& text, unsigned low, unsigned high) {
  // Ten characters hold at most 9999999999, which fits value's 64 bits, so the sum can't overflow
  // before the range check.
  if (text.empty() || text.size() > 10) return std::nullopt;
  // A bare 0x is too short for hex and is refused at its x.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t value = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    value = value * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
  }
  // Compared while still 64 bits wide, so a number too large for unsigned is refused rather than
  // cut down into the range.
  if (value < low || value > high) return std::nullopt;
  return static_cast<unsigned>(value);
}

std::string PinList(uint8_t bits, int first_pin) {
  std::string list;
  for (int n = 0; n < 8; ++n) {
    // 0x0B with first_pin 2 gives "2 3 5".
    if (!(bits & (1u << n))) continue;
    if (!list.empty()) list.push_back(' ');
    list.append(std::to_string(first_pin + n));
  }
  return list.empty() ? "none" : list;
}

std::optional<ToolLine> SplitToolLine(const std::vector<std::string>& args) {
  ToolLine line;
  const std::optional<uint16_t> named = args.empty() ? std::nullopt : PortName(args[0]);
  line.port_named = named.has_value();
  line.base = named ? *named : DefaultPort();
  const size_t verb = line.port_named ? 1 : 0;
  if (verb >= args.size()) return std::nullopt;
  line.verb = args[verb];
  line.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(verb + 1), args.end());
  return line;
}

std::optional<int> AnswerHelp(const std::vector<std::string>& args,
                              const platform::linux_os::CommandInfo& info, std::ostream& out) {
  // Help counts only as the sole argument; beside others it goes on to be split and parsed like
  // the rest.
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "--version") {
    out << platform::linux_os::CommandInfoText(info);
    return 0;
  }
  if (args[0] == "-h") {
    out << UsageLine(info) << "\n";
    return 0;
  }
  return std::nullopt;
}

std::string UsageLine(const platform::linux_os::CommandInfo& info) {
  return "usage: " + std::string(info.name) + " " + std::string(info.usage);
}

int RunToolLine(const std::vector<std::string>& args, const platform::linux_os::CommandInfo& info,
                const ToolParse& parse, std::ostream& out, std::ostream& err) {
  if (const std::optional<int> answered = AnswerHelp(args, info, out)) return *answered;
  const std::optional<ToolLine> line = SplitToolLine(args);
  // parse refuses by returning nothing, not by throwing: only the action runs inside the try
  // below.
  const std::optional<ToolAction> action = line ? parse(*line) : std::nullopt;
  if (!action) {
    err << UsageLine(info) << "\n";
    return 2;
  }
  try {
    return (*action)();
  } catch (const platform::ProgramEnd& end) {
    return end.code;
  } catch (const platform::RunTimeFailure& failure) {
    err << platform::RunTimeErrorText(failure.number) << "\n";
    return failure.number;
  } catch (const std::runtime_error& e) {
    err << e.what() << "\n";
    return 2;
  }
}

}  // namespace tool_args
