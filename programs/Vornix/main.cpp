/*
 * Hands the command line, the program's name and summary, and VornixMain to RunLinux.
 */
#include "platform/linux/linux_platform.h"
#include "programs/Vornix/vornix.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv, {.name = "Vornix", .summary = "alarm monitor on the parallel port's inputs"},
      VornixMain);
}
