#include "platform/linux/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::linux_os {

int OpenOwnFileForWriting(const std::string& path, std::string& why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    why = S_ISLNK(st.st_mode)   ? "is a symbolic link, which is refused"
          : S_ISDIR(st.st_mode) ? "is a directory"
                                : "is not a regular file (a device, a FIFO or a socket)";
    return -1;
  }
  // O_NONBLOCK and O_NOCTTY: whatever takes the file's place meanwhile is
  // only opened, to be refused below, never waited on or made a terminal.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    why = errno == ELOOP ? "is a symbolic link, which is refused"
                         : std::string("cannot be created: ") + std::strerror(errno);
    return -1;
  }
  const char* refused = nullptr;
  if (::fstat(fd, &st) != 0) {
    refused = "cannot be looked at";
  } else if (!S_ISREG(st.st_mode)) {
    refused = "is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refused = "belongs to another user";
  } else if (st.st_nlink > 1) {
    // Replacing it would empty the file of its other names too.
    refused = "has other names (hard links), which is refused";
  } else if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, O_WRONLY) != 0) {
    refused = "cannot be written";
  }
  if (refused) {
    ::close(fd);
    why = refused;
    return -1;
  }
  return fd;
}

}  // namespace platform::linux_os
