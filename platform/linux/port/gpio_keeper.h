// The line keeper: one small process per gpiochip and user that holds a copy
// of each kit program's line request (its descriptor, passed over a Unix
// socket with SCM_RIGHTS), so that the kernel keeps the lines and their
// levels after the program ends, however it ends, as a port's latch does.
// The next kit program on the same lines takes the request over from the
// keeper instead of requesting anew, so no level changes. The keeper never
// drives a line; it ends when it holds nothing.
//
// It lives in <runtime dir>/gpio (mode 0700, the user's own, never a link):
// gpiochipN.sock, its socket, and gpiochipN.lock, which its process holds.
//
// Letting kept lines go (the lines return to the chip's defaults):
//   ReleaseKept(settings.runtime_dir, "gpiochip0", busy)
// or from a shell, `tolvane-keeper release [CHIP]`.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/port/gpio_seam.h"

namespace platform::linux_os {

// One request the keeper holds.
struct KeptLines {
  std::string chip;   // the chip's kernel name: gpiochip0
  PortLines lines{};  // output bits 0-7, then input bits 0-7
  int pid = 0;        // the kit program that uses them now; 0 between programs
};

// The keeper's directory, <runtime_dir>/gpio, made when missing (the runtime
// directory too) and checked as the simulated port's is. A refused one is a
// std::runtime_error with one line that names the cause.
std::string KeeperDir(const std::string& runtime_dir);

// The kernel name (gpiochip0) of the chip that `chip` names by name, /dev
// path or label; empty when no chip here answers to it.
std::string GpioChipName(const std::string& chip, GpioCalls& gpio = RealGpio());

// What the keepers of this user hold: those of `chip` (a kernel name), or of
// every chip when `chip` is empty. Empty when no keeper runs. A refused
// directory is a std::runtime_error.
std::vector<KeptLines> KeptLinesOf(const std::string& runtime_dir, const std::string& chip = "");

// Lets go of what the keeper of `chip` (every keeper, when empty) holds
// between programs; the lines return to the chip's defaults and a keeper left
// with nothing ends. Lines a running program uses stay: they are put in
// `busy`. Returns what was let go. A refused directory is a std::runtime_error.
std::vector<KeptLines> ReleaseKept(const std::string& runtime_dir, const std::string& chip,
                                   std::vector<KeptLines>& busy);

// "gpiochip0 lines 0-7 out, 8-15 in", for a line of text: the offsets as given.
std::string KeptText(const KeptLines& kept);

// ---- what the gpio backend and the keeper's process use ----

// The socket of `chip`'s keeper in `dir`.
std::string KeeperSocket(const std::string& dir, const std::string& chip);
// A connection to the keeper of `chip` in `dir`: a descriptor, or -errno
// (ENOENT or ECONNREFUSED: no keeper runs; EPERM: one of another user).
int ConnectKeeper(const std::string& dir, const std::string& chip);
// Starts a keeper for `chip` in `dir` (`program`, by default tolvane-keeper
// beside this program's executable) and waits until it listens: 0, or -errno
// (ENOENT: no keeper program; ETIMEDOUT: it did not answer).
int StartKeeper(const std::string& dir, const std::string& chip, const std::string& program = "");
// One message each way on a connection, with a descriptor beside it when
// `fd` >= 0 (Send) or one came (Receive, -1 otherwise): 0, or -errno.
int SendToKeeper(int conn, const std::string& message, int fd = -1);
int ReceiveFromKeeper(int conn, std::string& message, int* fd, int timeout_ms);
// "L0 L1 ... L15" and back.
std::string LinesText(const PortLines& lines);
bool ParseLines(const std::string& text, PortLines& lines);

// The keeper's own loop: holds what programs give it until nothing is held.
// `ready` (a descriptor, or -1) gets one byte once it listens, then is closed.
// Returns the process's exit status.
int RunKeeper(const std::string& dir, const std::string& chip, int ready);

}  // namespace platform::linux_os
