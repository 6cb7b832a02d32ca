// DOS file names on Linux. "d:\oneline.txt" names the file oneline.txt in the
// directory of drive D: TOLVANE_DRIVE_D when set, else <runtime dir>/drive-d
// (created with mode 0700). Backslashes (and slashes) separate directories; a
// name without a drive letter is taken from the current directory.
//
// A name never leaves its drive's directory: a ".." component is refused, and
// every directory on the way and the file itself are opened without following
// symbolic links, so that a link planted at the file's place is refused too.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// A DOS name taken apart: the drive letter (lower case, 0 for none) and the
// components below it. `valid` is false for a name that would leave its
// drive's directory or that Linux cannot name (an empty name, a NUL).
struct DosName {
  bool valid = false;
  char drive = 0;
  std::vector<std::string> parts;  // directories, then the file; never "", "." or ".."
};
DosName ParseDosName(std::string_view name);

// The directory of a drive letter, created (mode 0700) when missing. One the
// user named (TOLVANE_DRIVE_<L>) is followed when it is a symbolic link,
// whoever owns the link; the kit's own under the runtime directory may not be
// a link, another user's or open to others' writes. An empty path: no such drive.
struct DriveDir {
  std::string path;
  bool named_by_user = false;
};
using DriveResolver = std::function<DriveDir(char letter)>;

// TOLVANE_DRIVE_<L> when set; else `runtime_dir()` + "/drive-<l>". `runtime_dir`
// is asked only when it is needed.
DriveResolver StandardDrives(std::function<std::string()> runtime_dir);

// Opens the file a DOS name maps to, never through a symbolic link, with the
// close-on-exec flag. Returns the descriptor, or -errno:
//   -EACCES   the name would leave the drive's directory, or the place holds a
//             symbolic link, a file with more than one hard link, or something
//             that is not a regular file of the user
//   -ENOTDIR  a directory on the way is missing or is not a directory
//   -ENOENT   (reading) the file is missing
// and whatever else open(2) gives.
// mode 0600 (an existing file is made 0600 too), truncated
int CreateDosFile(std::string_view name, const DriveResolver& drives);
int OpenDosFileForReading(std::string_view name, const DriveResolver& drives);

// The DOS I/O error number for an errno of opening, writing or closing a file:
//   ENOENT                              2 file not found
//   ENOTDIR, ENAMETOOLONG               3 path not found
//   EMFILE, ENFILE                      4 too many open files
//   EACCES, EPERM, EROFS, ELOOP, EISDIR,
//   ETXTBSY, EEXIST                     5 file access denied
//   ENOSPC, EIO, EDQUOT, EFBIG          101 disk write error
// and `otherwise` for any other errno.
int DosIoError(int errno_value, int otherwise);

}  // namespace platform::dos
