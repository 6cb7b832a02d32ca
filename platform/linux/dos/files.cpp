#include "platform/linux/dos/files.h"

#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

// What every file of one Files shares; a file may outlive the Files it came from.
struct Shared {
  dos::DriveResolver drives;
  FileOps ops;
};

class LinuxTextFile : public TextFile {
 public:
  LinuxTextFile(std::string name, std::shared_ptr<const Shared> shared)
      : name_(std::move(name)), shared_(std::move(shared)), ops_(shared_->ops) {}
  LinuxTextFile(const LinuxTextFile&) = delete;
  LinuxTextFile& operator=(const LinuxTextFile&) = delete;
  ~LinuxTextFile() override {
    if (fd_ >= 0) CloseFd();
  }

  // A file still open is given up first; it is re-created empty anyway, so a
  // failure of that close does not matter.
  int Rewrite() override {
    if (fd_ >= 0) CloseFd();
    const int fd = ops_.create(name_, shared_->drives);
    if (fd < 0) return dos::DosIoError(-fd, 5);
    fd_ = fd;
    return 0;
  }

  void Write(std::string_view text) override {
    if (fd_ < 0) RunTimeError(kFileNotOpenForOutput);
    while (!text.empty()) {
      const ssize_t n = ops_.write ? ops_.write(fd_, text.data(), text.size())
                                   : ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) RunTimeError(dos::DosIoError(n < 0 ? errno : ENOSPC, kDiskWriteError));
      text.remove_prefix(static_cast<size_t>(n));
    }
  }

  void Close() override {
    if (fd_ >= 0 && CloseFd() != 0) RunTimeError(dos::DosIoError(errno, kDiskWriteError));
  }

 private:
  // Closes once, whatever close reports: the descriptor is gone either way.
  int CloseFd() {
    const int fd = fd_;
    fd_ = -1;
    return ops_.close ? ops_.close(fd) : ::close(fd);
  }

  std::string name_;
  std::shared_ptr<const Shared> shared_;
  const FileOps& ops_;
  int fd_ = -1;
};

class LinuxFiles : public Files {
 public:
  LinuxFiles(dos::DriveResolver drives, FileOps ops)
      : shared_(std::make_shared<const Shared>(Shared{std::move(drives), ops})) {}
  std::unique_ptr<TextFile> Assign(std::string_view dos_name) override {
    return std::make_unique<LinuxTextFile>(std::string(dos_name), shared_);
  }

 private:
  std::shared_ptr<const Shared> shared_;
};

}  // namespace

std::unique_ptr<Files> MakeFiles(dos::DriveResolver drives, FileOps ops) {
  return std::make_unique<LinuxFiles>(std::move(drives), ops);
}

std::unique_ptr<Files> MakeFiles(const Settings& settings) {
  return MakeFiles(dos::StandardDrives([settings] { return EnsureRuntimeDir(settings); }));
}

}  // namespace platform::linux_os
