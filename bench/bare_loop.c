/* The floor of a program that must wake every PERIOD milliseconds: a plain
 * loop of clock_nanosleep to absolute deadlines, each the last plus PERIOD,
 * that does nothing else. No clock read, no input watched, one kernel call a
 * pass: the least any such program pays for waking on time. The timer slack
 * is 1 ns, as the kit's: with the kernel's default (50 us) wake-ups may be
 * merged and moved, which the kit's timing (every edge within 0.05 ms of its
 * place) cannot allow. It runs until a signal ends it.
 *
 * Given EVERY, it also writes one line of text to its standard output every
 * EVERY wake-ups: the least a program pays that must also show a line that
 * often (on a terminal, the kernel's work for the write and its reader).
 *
 *   bench_bare_loop [PERIOD [EVERY]]     (milliseconds, 1 by default) */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const long period_ms = argc > 1 ? atol(argv[1]) : 1;
  const long every = argc > 2 ? atol(argv[2]) : 0;
  if (period_ms < 1 || every < 0) return 2;
  // As long as Tepso's line, its line end first.
  static const char kLine[] = "\r\n----------------------------------";
  const int64_t period_ns = (int64_t)period_ms * 1000000;
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  long since_line = 0;  // counted to EVERY and back, so no count grows for ever
  for (;;) {
    if (every > 0 && ++since_line == every) {
      since_line = 0;
      if (write(1, kLine, sizeof kLine - 1) < 0) return 1;
    }
    int64_t ns = deadline.tv_nsec + period_ns;
    deadline.tv_sec += (time_t)(ns / 1000000000);
    deadline.tv_nsec = (long)(ns % 1000000000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
  }
}
