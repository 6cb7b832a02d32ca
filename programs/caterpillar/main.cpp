/*
 * Hands the command line, the program's name and summary, and CaterpillarMain to RunLinux.
 */
#include "platform/linux/linux_platform.h"
#include "programs/caterpillar/caterpillar.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv, {.name = "caterpillar", .summary = "three lit bits moving down the outputs"},
      CaterpillarMain);
}
