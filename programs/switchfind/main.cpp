/*
 * Hands SwitchfindMain to the Linux runner, whose result becomes the exit status.
 */
#include "platform/linux/linux_platform.h"
#include "programs/switchfind/switchfind.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv,
      {.name = "switchfind", .summary = "lights a lamp and talks when the switch on input 7 is on"},
      SwitchfindMain);
}
