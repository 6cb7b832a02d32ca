#include <cerrno>
#include <iostream>

#include "platform/linux/command_info.h"
#include "tools/pinboard/pinboard.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = PinboardMain(args, std::cout, std::cerr);
  errno = 0;
  std::cout.flush();
  if (!std::cout.fail()) return status;
  const int output = platform::linux_os::OutputFailed("pinboard", errno != 0 ? errno : EIO);
  return status == 0 ? output : status;
}
