/*
 * Hands CounterMain to the Linux runner, whose result becomes the exit status.
 */
#include "platform/linux/linux_platform.h"
#include "programs/counter/counter.h"

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv, {.name = "counter", .summary = "a 3-bit counter on outputs 0 to 2"}, CounterMain);
}
