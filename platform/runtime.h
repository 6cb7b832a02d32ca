// How a program ends: a normal end, EndProgram, or a run-time error. Both
// unwind to RunMain, so that every resource is given back on the way out.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"

namespace platform {

struct ProgramEnd {
  int code;
};

struct RunTimeFailure {
  int number;
};

// Run-time error numbers, as the Pascal run-time names them.
inline constexpr int kFileNotOpenForOutput = 105;
inline constexpr int kDiskWriteError = 101;

// The status of a command whose reader went away (EPIPE): 128 + SIGPIPE, as
// the shell shows a Unix tool that SIGPIPE ended; nothing is said.
inline constexpr int kBrokenPipeStatus = 141;

// Ends the program at once with an exit code.
[[noreturn]] void EndProgram(int code);
// Ends the program at once with a run-time error; its number is the exit code.
[[noreturn]] void RunTimeError(int number);
// "Runtime error 101: disk write error", the one line written for it.
std::string RunTimeErrorText(int number);

using MainBlock = std::function<int(Platform&)>;

// Runs a program's main block from start-up to its end and gives its exit
// code: the block's result, EndProgram's code, or a run-time error's number
// (after one line on the error stream). The console is brought up to date and
// the speaker silenced at every end.
int RunMain(Platform& p, const MainBlock& main_block);

}  // namespace platform
