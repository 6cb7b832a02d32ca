#include "tools/pinboard/watch.h"

#include <iostream>

int PinboardWatch(platform::linux_os::SimPort&, const std::string&) {
  std::cerr << "watch: not available yet\n";
  return 1;
}
