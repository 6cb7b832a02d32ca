/*
 * Passes the arguments after the program's name to PinboardMain and lets FinishOutput settle the
 * exit status from the result.
 */
#include <iostream>

#include "platform/linux/command_info.h"
#include "tools/pinboard/pinboard.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = PinboardMain(args, std::cout, std::cerr);
  return platform::linux_os::FinishOutput("pinboard", std::cout, status);
}
