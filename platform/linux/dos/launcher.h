// Finding and running another program on Linux, as the DOS loader does.
//
// FindOnPath looks in the current directory, then along a ':'-separated list
// (Linux's PATH), skipping directories and empty entries. RunProgram starts the
// file itself with posix_spawn (never a shell), with the command tail cut to
// 126 characters and split at blanks into the child's arguments, the program's
// own environment and standard streams, and waits for it to end. A program
// ended by a signal meanwhile hands the child the same signal, gives it a
// second, then kills it (from the emergency cleanups).
//
// LaunchError, from the errno of a launch that failed:
//   ENOENT, or an empty path              2  file not found
//   ENOTDIR, ENAMETOOLONG, ELOOP          3  path not found
//   EACCES, EPERM, ETXTBSY, EISDIR        5  access denied
//   ENOMEM, EAGAIN, EMFILE, ENFILE        8  not enough memory
//   E2BIG                                 10 bad environment (the tail is short,
//                                            so it is the environment that is big)
//   ENOEXEC, ELIBBAD                      11 bad format
//   ENOENT for a file that is there       11 (a script's #! interpreter or a
//                                            program's loader is missing)
//   anything else                         5
//
// ExitCodeOf, the 16-bit status of the program last run:
//   normal end               high byte 0, low byte the exit code
//   killed by a signal       high byte 1 (as DOS's end by Ctrl-C), low byte the
//                            signal's number
//   not started              0
#pragma once

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <memory>

#include "platform/platform.h"

namespace platform::linux_os {

// The OS calls a launch makes, so that tests can make them fail.
struct LaunchOps {
  int (*spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) = posix_spawn;
  pid_t (*wait)(pid_t pid, int* status, int options) = waitpid;
};

std::unique_ptr<Launcher> MakeLauncher(LaunchOps ops);

// The DOS launch error for an errno of posix_spawn.
int LaunchErrorOf(int errno_value);

}  // namespace platform::linux_os
