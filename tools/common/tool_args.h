// The arguments the kit's tools (pinboard, tolvane) read alike: the port,
// numbers and pin lists.
#pragma once

#include <cstdint>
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

}  // namespace tool_args
