// The operating system calls of the port backends, behind one interface, so
// that tests can drive the backends through fake devices and fake I/O ports,
// failures included. Every call reports failure as -errno, never through errno.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::linux_os {

class OsCalls {
 public:
  virtual ~OsCalls() = default;
  // open(2): a descriptor, or -errno.
  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  // ioctl(2): 0 (or the call's non-negative result), or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  // fcntl(2) with F_SETLK, F_GETLK and friends: 0 or -errno.
  virtual int Fcntl(int fd, int command, struct flock* lock) = 0;
  // ioperm(2): 0 or -errno (-ENOSYS where the machine has no I/O ports).
  virtual int Ioperm(unsigned long from, unsigned long count, int on) = 0;
  // inb/outb: only after Ioperm has granted the range.
  virtual uint8_t Inb(uint16_t address) = 0;
  virtual void Outb(uint8_t value, uint16_t address) = 0;
  // The whole of a small text file (a /proc entry), or nothing when unreadable.
  virtual std::optional<std::string> ReadFile(const std::string& path) = 0;
  // The names in a directory (without "." and ".."), empty when unreadable.
  virtual std::vector<std::string> ListDir(const std::string& path) = 0;
};

// The machine's own calls.
OsCalls& RealOs();

}  // namespace platform::linux_os
