/* The floor of a program that must wake every PERIOD milliseconds: a plain
 * loop of clock_nanosleep to absolute deadlines, each the last plus PERIOD,
 * that does nothing else. No clock read, no input watched, one kernel call a
 * pass: the least any such program pays for waking on time. The timer slack
 * is 1 ns, as the kit's: with the kernel's default (50 us) wake-ups may be
 * merged and moved, which the kit's timing (every edge within 0.05 ms of its
 * place) cannot allow. It runs until a signal ends it.
 *
 *   bench_bare_loop [PERIOD]     (milliseconds, 1 by default) */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <time.h>

int main(int argc, char** argv) {
  const long period_ms = argc > 1 ? atol(argv[1]) : 1;
  if (period_ms < 1) return 2;
  const int64_t period_ns = (int64_t)period_ms * 1000000;
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (;;) {
    int64_t ns = deadline.tv_nsec + period_ns;
    deadline.tv_sec += (time_t)(ns / 1000000000);
    deadline.tv_nsec = (long)(ns % 1000000000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL);
  }
}
