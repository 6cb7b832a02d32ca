/*
 * Passes the speaker backends' requests straight to the kernel through one stateless object for
 * the whole process. Open, write and read calls that a signal interrupts are repeated; close and
 * the ioctls are made once. The descriptor calls report failure as the kernel does, with -1 and
 * errno, while the text and directory readers return what they had gathered, perhaps nothing.
 */
#include "platform/linux/sound/os_seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform::linux_os {
namespace {

class KernelSpeakerOs : public SpeakerOs {
 public:
  int Open(const char* path, int flags) override {
    int fd;
    do {
      fd = ::open(path, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }
  // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
  // one newly opened under the same number.
  int Close(int fd) override { return ::close(fd); }
  ssize_t Write(int fd, const void* data, size_t size) override {
    ssize_t n;
    do {
      n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  int IoctlValue(int fd, unsigned long request, unsigned long value) override {
    return ::ioctl(fd, request, value);
  }
  int IoctlBuffer(int fd, unsigned long request, void* buffer) override {
    return ::ioctl(fd, request, buffer);
  }
  std::string ReadText(const char* path) override {
    const int fd = Open(path, O_RDONLY);
    if (fd < 0) return {};
    std::string text;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file and a read error both end here, keeping the text so far.
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
  }
  std::vector<std::string> ListDirectory(const char* path) override {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path), ::closedir);
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return names;
  }
  bool IsRoot() override { return ::geteuid() == 0; }
};

}  // namespace

SpeakerOs& RealSpeakerOs() {
  static KernelSpeakerOs os;
  return os;
}

}  // namespace platform::linux_os
