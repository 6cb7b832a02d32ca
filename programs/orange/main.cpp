#include "platform/linux/linux_platform.h"
#include "programs/orange/orange.h"

int main(int argc, char** argv) {
  return platform::RunLinux(argc, argv, OrangeMain);
}
