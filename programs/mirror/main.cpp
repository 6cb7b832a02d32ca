/*
 * Hands MirrorMain to the Linux runner, whose result becomes the exit status.
 */
#include "platform/linux/linux_platform.h"
#include "programs/mirror/mirror.h"

int main(int argc, char** argv) {
  return platform::RunLinux(argc, argv, {.name = "mirror", .summary = "output 1 follows input 5"},
                            MirrorMain);
}
