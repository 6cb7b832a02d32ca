/*
 * Hands HelloMain to the Linux runner, whose result becomes the exit status.
 */
#include "platform/linux/linux_platform.h"
#include "programs/hello/hello.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv, {.name = "hello", .summary = "find the parallel port and greet"}, HelloMain);
}
