/*
 * Hands the command line, the program's name and summary, and TepsoMain to RunLinux.
 */
#include "platform/linux/linux_platform.h"
#include "programs/Tepso/tepso.h"

int main(int argc, char** argv) {
  return platform::RunLinux(argc, argv,
                            {.name = "Tepso", .summary = "a single lit bit walking up the outputs"},
                            TepsoMain);
}
