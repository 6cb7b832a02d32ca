#include "platform/linux/dos/dos_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/linux/linux_parts.h"

namespace platform::dos {
namespace {

using linux_os::AsciiLetter;
using linux_os::AsciiLower;
using linux_os::AsciiUpper;

// A descriptor that is closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens a directory that must not be a symbolic link: a link there gives
// -EACCES, a missing directory (or a file in its place) -ENOTDIR.
int OpenDirNoFollow(int at, const char* name) {
  const int fd = ::openat(at, name, kDirFlags);
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return -EACCES;
  return error == ENOENT || error == ENOTDIR ? -ENOTDIR : -error;
}

// Opens a directory of the kit's own, which must be no symbolic link, the
// user's, and closed to others' writes (another user could plant files in it
// otherwise): -EACCES else.
int OpenPrivateDir(const char* path) {
  Fd dir(OpenDirNoFollow(AT_FDCWD, path));
  if (dir.get() < 0) return dir.release();
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return -errno;
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return -EACCES;
  return dir.release();
}

// Opens the drive's directory, creating it (mode 0700) when missing. A
// directory the user named is followed through a symbolic link, whoever owns
// the link (the user chose the name); one the kit keeps in the runtime
// directory may not be a link, nor anything but a private directory of the user's.
int OpenDriveDir(const DriveDir& dir) {
  if (dir.path.empty()) return -ENOTDIR;
  auto open_dir = [&dir]() -> int {
    if (!dir.named_by_user) return OpenPrivateDir(dir.path.c_str());
    const int fd = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -ENOTDIR;
  };
  const int fd = open_dir();
  if (fd != -ENOTDIR) return fd;
  if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) return -ENOTDIR;
  return open_dir();
}

// Walks from the drive's directory down to the directory that holds the file,
// never following a link; gives that directory's descriptor or -errno.
int OpenParent(const DosName& dos, const DriveResolver& drives) {
  Fd dir;
  if (dos.drive == 0) {
    dir.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -ENOTDIR;
  } else {
    const int fd = OpenDriveDir(drives(dos.drive));
    if (fd < 0) return fd;
    dir.reset(fd);
  }
  for (size_t i = 0; i + 1 < dos.parts.size(); ++i) {
    const int fd = OpenDirNoFollow(dir.get(), dos.parts[i].c_str());
    if (fd < 0) return fd;
    dir.reset(fd);
  }
  return dir.release();
}

// Only a regular file of the user's own with no other name is used; anything
// else planted at the file's place (a device, a FIFO, another user's file, a
// hard link to another file) is refused.
int CheckOwnRegularFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -errno;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink > 1) return -EACCES;
  return 0;
}

int OpenIn(std::string_view name, const DriveResolver& drives, int flags, bool truncate) {
  const DosName dos = ParseDosName(name);
  if (!dos.valid) return -EACCES;
  Fd dir(OpenParent(dos, drives));
  if (dir.get() < 0) return dir.release();
  // O_NONBLOCK: a FIFO planted there must not hold the program at open.
  Fd file(::openat(dir.get(), dos.parts.back().c_str(),
                   flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (file.get() < 0) return errno == ELOOP || errno == ENXIO ? -EACCES : -errno;
  if (const int refused = CheckOwnRegularFile(file.get()); refused != 0) return refused;
  // A file of ours from before keeps no wider mode than a new one gets.
  if (truncate && (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0)) {
    return -errno;
  }
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -errno;
  return file.release();
}

}  // namespace

DosName ParseDosName(std::string_view name) {
  DosName dos;
  if (name.size() >= 2 && name[1] == ':' && AsciiLetter(name[0])) {
    dos.drive = AsciiLower(name[0]);
    name.remove_prefix(2);
  } else if (!name.empty() && (name[0] == '\\' || name[0] == '/')) {
    return dos;  // the root of a drive that is not named
  }
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '\\';
    if (c == '\0' || c == ':') return dos;
    if (c != '\\' && c != '/') {
      part += c;
      continue;
    }
    if (part == "..") return dos;
    if (!part.empty() && part != ".") dos.parts.push_back(part);
    part.clear();
  }
  dos.valid = !dos.parts.empty();
  return dos;
}

DriveResolver StandardDrives(std::function<std::string()> runtime_dir) {
  return [runtime_dir = std::move(runtime_dir)](char letter) {
    const char upper = AsciiUpper(letter);
    const std::string setting = std::string("TOLVANE_DRIVE_") + upper;
    const char* value = std::getenv(setting.c_str());
    if (value != nullptr && *value != '\0') return DriveDir{value, true};
    const std::string runtime = runtime_dir();
    if (runtime.empty()) return DriveDir{};
    return DriveDir{runtime + "/drive-" + letter, false};
  };
}

int CreateDosFile(std::string_view name, const DriveResolver& drives) {
  return OpenIn(name, drives, O_WRONLY | O_CREAT, true);
}

int OpenDosFileForReading(std::string_view name, const DriveResolver& drives) {
  return OpenIn(name, drives, O_RDONLY, false);
}

int DosIoError(int errno_value, int otherwise) {
  switch (errno_value) {
    case ENOENT:
      return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
      return 5;
    case ENOSPC:
    case EIO:
    case EDQUOT:
    case EFBIG:
      return 101;
    default:
      return otherwise;
  }
}

}  // namespace platform::dos
