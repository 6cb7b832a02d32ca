/*
 * Hands OrangeMain to the Linux runner, whose result becomes the exit status.
 */
#include "platform/linux/linux_platform.h"
#include "programs/orange/orange.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv,
      {.name = "orange", .summary = "lamps on outputs 1 and 2 follow input 5 and say so"},
      OrangeMain);
}
