#include "platform/linux/linux_platform.h"
#include "programs/counter/counter.h"

int main(int argc, char** argv) {
  return platform::RunLinux(argc, argv, CounterMain);
}
