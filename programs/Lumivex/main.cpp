/*
 * Hands the command line, the program's name and summary, and LumivexMain to RunLinux.
 */
#include "platform/linux/linux_platform.h"
#include "programs/Lumivex/lumivex.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv, {.name = "Lumivex", .summary = "full-screen monitor of the parallel port's bits"},
      LumivexMain);
}
