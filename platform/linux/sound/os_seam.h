// The speaker backends' way to the OS: the few calls they make, behind one
// interface, so that tests can check the exact ioctl arguments and events and
// refuse any call. The real one calls the kernel directly; every call it makes
// is async-signal-safe, so the silencers may use it from a signal handler.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::linux_os {

class SpeakerOs {
 public:
  virtual ~SpeakerOs() = default;
  // Like open(2), close(2), write(2): -1 and errno on failure.
  virtual int Open(const char* path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
  // ioctl(2) with an integer argument, and with a pointer to a buffer.
  virtual int IoctlValue(int fd, unsigned long request, unsigned long value) = 0;
  virtual int IoctlBuffer(int fd, unsigned long request, void* buffer) = 0;
  // The whole file's text (for /proc), empty when it cannot be read.
  virtual std::string ReadText(const char* path) = 0;
  // The names in a directory, empty when it cannot be listed.
  virtual std::vector<std::string> ListDirectory(const char* path) = 0;
  virtual bool IsRoot() = 0;
};

// The kernel itself.
SpeakerOs& RealSpeakerOs();

}  // namespace platform::linux_os
