#include <cerrno>
#include <iostream>

#include "platform/linux/command_info.h"
#include "tools/tolvane/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = TolvaneMain(args, std::cout, std::cerr);
  errno = 0;
  std::cout.flush();
  if (!std::cout.fail()) return status;
  const int output = platform::linux_os::OutputFailed("tolvane", errno != 0 ? errno : EIO);
  return status == 0 ? output : status;
}
