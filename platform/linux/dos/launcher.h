// Finding and running another program on Linux, as the DOS loader does.
//
// FindOnPath looks in the current directory, then along a ':'-separated list
// (Linux's PATH), skipping directories and empty entries, then in the
// directory of the running program (where the kit installs its own programs).
// A file found that another user could have planted is passed over with one
// line through the notice, naming it and why (once a run), and the search goes
// on; a file is refused when
//   - it belongs to another user than the program's (root's files excepted;
//     as root, only root's own files),
//   - its group or others may write it, or
//   - the directory it was found in, or the one it really is in when it was
//     found through symbolic links, belongs to another user (root excepted) or
//     may be written by its group or others without the sticky bit.
// RunProgram starts the file itself with posix_spawn (never a shell), with the
// command tail cut to 126 characters and split at blanks into the child's
// arguments, the program's own environment and standard streams, in a process
// group of its own, and waits for it to end. A program ended by a signal
// meanwhile hands the child's group the same signal, gives the child a second,
// then kills the group (from the emergency cleanups); a program stopped
// (Ctrl-Z) stops the group, and continues it when it goes on.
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
#include <string>

#include "platform/linux/linux_parts.h"
#include "platform/platform.h"

namespace platform::linux_os {

// The directory of the running program's file, from /proc/self/exe.
std::string RunningProgramDir();

// The OS calls a launch makes, so that tests can make them fail.
struct LaunchOps {
  int (*spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
               const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) = posix_spawn;
  pid_t (*wait)(pid_t pid, int* status, int options) = waitpid;
  // The directory of the running program; empty when it cannot be told.
  std::string (*own_dir)() = RunningProgramDir;
};

std::unique_ptr<Launcher> MakeLauncher(LaunchOps ops, NoticeFn notice);

// Why a program file at `path`, found in `dir`, may not run (see above), or
// empty when it may.
std::string UntrustedProgramWhy(const std::string& path, const std::string& dir);

// The DOS launch error for an errno of posix_spawn.
int LaunchErrorOf(int errno_value);

}  // namespace platform::linux_os
