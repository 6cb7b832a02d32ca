// Opening a file that a setting names for writing (the trace, speak.exe's WAV
// file), where another user may have put something in its place first.
#pragma once

#include <string>

namespace platform::linux_os {

// Opens `path` for a fresh start, write only, with the close-on-exec flag: a
// new file (mode 0666 less the umask), or a regular file of the user's own
// with no other name, truncated. Never through a symbolic link, never waiting
// on a FIFO, never a device. Gives the descriptor, or -1 with `why` set to the
// end of a sentence that begins with the path ("is a symbolic link, which is
// refused").
int OpenOwnFileForWriting(const std::string& path, std::string& why);

}  // namespace platform::linux_os
