/*
 * Runs TolvaneMain on the standard streams and passes its status through FinishOutput for the exit
 * status.
 */
#include <iostream>

#include "platform/linux/command_info.h"
#include "tools/tolvane/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = TolvaneMain(args, std::cout, std::cerr);
  return platform::linux_os::FinishOutput("tolvane", std::cout, status);
}
