// Text files by DOS name on Linux (see dos_names.h for the mapping). Text is
// written through at every Write, so that a failure shows at the Write that
// met it; the OS calls go through FileOps so that tests can make them fail.
#pragma once

#include <sys/types.h>

#include <memory>

#include "platform/linux/dos/dos_names.h"
#include "platform/platform.h"

namespace platform::linux_os {

struct FileOps {
  int (*create)(std::string_view dos_name, const dos::DriveResolver& drives) = dos::CreateDosFile;
  ssize_t (*write)(int fd, const void* data, size_t size) = nullptr;  // nullptr: ::write
  int (*close)(int fd) = nullptr;                                     // nullptr: ::close
};

std::unique_ptr<Files> MakeFiles(dos::DriveResolver drives, FileOps ops = {});

}  // namespace platform::linux_os
