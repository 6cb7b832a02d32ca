/*
 * Passes each call straight to the operating system and folds errno into the return value, so
 * callers need no errno of their own. The two read helpers loop inside one call and close what
 * they open. Port access is compiled in for x86 alone; elsewhere Ioperm refuses with -ENOSYS.
 */
#include "platform/linux/port/os_seam.h"

#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

#include <cerrno>

namespace platform::linux_os {
namespace {

// Must wrap the call directly, before anything else can overwrite errno: a -1 with ENOENT (2)
// becomes -2.
int Result(int r) {
  return r < 0 ? -errno : r;
}

class RealOsCalls : public OsCalls {
 public:
  int Open(const std::string& path, int flags) override {
    // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    return Result(::open(path.c_str(), flags | O_CLOEXEC));
  }
  int Close(int fd) override { return Result(::close(fd)); }
  int Ioctl(int fd, unsigned long request, void* arg) override {
    return Result(::ioctl(fd, request, arg));
  }
  int Fcntl(int fd, int command, struct flock* lock) override {
    return Result(::fcntl(fd, command, lock));
  }
#if defined(__x86_64__) || defined(__i386__)
  int Ioperm(unsigned long from, unsigned long count, int on) override {
    return Result(::ioperm(from, count, on));
  }
  uint8_t Inb(uint16_t address) override {
    return ::inb(address);
  }
  void Outb(uint8_t value, uint16_t address) override {
    ::outb(value, address);
  }
#else
  int Ioperm(unsigned long, unsigned long, int) override {
    return -ENOSYS;
  }
  uint8_t Inb(uint16_t) override {
    return 0xFF;
  }
  void Outb(uint8_t, uint16_t) override {}
#endif
  std::optional<std::string> ReadFile(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[512];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // A signal that interrupts the read before any data came is no end of file, so try again.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      // Bounds endless input: the check follows the append, so at most 65536 + 512 = 66048 bytes
      // return.
      if (text.size() > 65536) break;
    }
    ::close(fd);
    return text;
  }
  std::vector<std::string> ListDir(const std::string& path) override {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }
};

}  // namespace

OsCalls& RealOs() {
  // Built at the first call, then shared by all callers.
  static RealOsCalls os;
  return os;
}

}  // namespace platform::linux_os
