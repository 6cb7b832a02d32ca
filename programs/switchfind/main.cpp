#include "platform/linux/linux_platform.h"
#include "programs/switchfind/switchfind.h"

int main(int argc, char** argv) {
  return platform::RunLinux(argc, argv, SwitchfindMain);
}
