// The arguments the kit's tools (pinboard, tolvane) read alike: the port,
// numbers and pin lists; and their command line's run from help to exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/command_info.h"

namespace tool_args {

// LPT1, LPT2, LPTM (any case) or an I/O address such as 0xD010.
std::optional<uint16_t> PortName(const std::string& text);

// As the programs choose LPT1's port when none is named: TOLVANE, else LPT1.
uint16_t DefaultPort();

// A decimal number (or 0x and hex digits), at most ten characters, from `low` to `high`.
std::optional<unsigned> Number(const std::string& text, unsigned low, unsigned high);

// "2 4 9" for the set bits of `bits`, bit n counted as pin first_pin + n; "none".
std::string PinList(uint8_t bits, int first_pin);

// A tool's command line: [PORT] VERB ARGS...
struct ToolLine {
  bool port_named = false;  // PORT given; else `base` is DefaultPort's
  uint16_t base = 0;
  std::string verb;
  std::vector<std::string> rest;
};
// Nothing when no verb follows the port.
std::optional<ToolLine> SplitToolLine(const std::vector<std::string>& args);

// `--help` or `--version` alone: the command's three lines; `-h` alone: its
// usage line. The exit status when it answered one of them.
std::optional<int> AnswerHelp(const std::vector<std::string>& args,
                              const platform::linux_os::CommandInfo& info, std::ostream& out);

// "usage: NAME USAGE", as bad arguments and `-h` show it.
std::string UsageLine(const platform::linux_os::CommandInfo& info);

// A verb checked in full: it opens what it needs and acts, giving the exit status.
using ToolAction = std::function<int()>;
// The verb's action for a split line; nothing when the verb or its arguments are refused.
using ToolParse = std::function<std::optional<ToolAction>(const ToolLine& line)>;

// A tool's whole run: AnswerHelp first; then the line split and `parse`d, and
// nothing from either is the usage line on `err` and status 2, nothing touched.
// The action's endings are statuses: EndProgram's code; a run-time error's
// text on `err` and its number; a refusal (std::runtime_error) its one line
// on `err` and 2.
int RunToolLine(const std::vector<std::string>& args, const platform::linux_os::CommandInfo& info,
                const ToolParse& parse, std::ostream& out, std::ostream& err);

}  // namespace tool_args
