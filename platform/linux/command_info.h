// What every command of the kit answers to `--help` or `--version` given alone
// as its first parameter: three lines on stdout, and status 0. Any other
// parameter, `--help` among others included, is the command's own as before.
//
//   hello (tolvane) 1.0: find the parallel port and greet
//   usage: hello [LPT1|LPT2|LPTM]
//   manual: man 1tolvane hello
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/runtime.h"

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
// command ends with status 0 (else as OutputFailed says).
bool AnswerCommandInfo(int argc, const char* const* argv, const CommandInfo& info, int& status);

// A command's output that could not all be written (`error`, the errno of the
// write that failed): the status it ends with. A reader that went away
// (EPIPE) ends it quietly with kBrokenPipeStatus, as SIGPIPE ends Unix tools;
// anything else (a full disk) is one line on stderr naming the command and
// the cause, and status 1.
int OutputFailed(std::string_view name, int error);

// Flushes stdout: 0 when everything written to it got out, else OutputFailed.
int StdoutStatus(std::string_view name);

// The status a command ends with whose output went to `out`: `status`,
// unless it is 0 and not all of the output got out (OutputFailed then).
int FinishOutput(std::string_view name, std::ostream& out, int status);

}  // namespace platform::linux_os
