// What every command of the kit answers to `--help` or `--version` given alone
// as its first parameter: three lines on stdout, and status 0. Any other
// parameter, `--help` among others included, is the command's own as before.
//
//   hello (tolvane) 1.0: find the parallel port and greet
//   usage: hello [LPT1|LPT2|LPTM]
//   manual: man 1tolvane hello
#pragma once

#include <string>
#include <string_view>

namespace platform::linux_os {

struct CommandInfo {
  std::string_view name;                        // as installed, and as its man page is named
  std::string_view summary;                     // its man page's NAME line, after the dash
  std::string_view usage = "[LPT1|LPT2|LPTM]";  // the parameters, after the name
};

// The kit's version, as the package carries it.
std::string_view KitVersion();

// The three lines above, each ending in a newline.
std::string CommandInfoText(const CommandInfo& info);

// True for exactly one parameter, `--help` or `--version`.
bool AsksForCommandInfo(int argc, const char* const* argv);

// Writes CommandInfoText on stdout when AsksForCommandInfo; true then, and the
// command ends with status 0 (1 when stdout cannot take it).
bool AnswerCommandInfo(int argc, const char* const* argv, const CommandInfo& info, int& status);

}  // namespace platform::linux_os
