/* The floor of a program that must look at a port a thousand times a second:
 * a loop that pauses 1 ms the way the kit's pauses do and does nothing else:
 * no timer slack, each deadline the previous one plus 1 ms unless that passed
 * a whole pause ago, one clock read and one wait on an epoll set (here an
 * empty one) to the deadline. It runs until a signal ends it.
 *
 *   bench_bare_loop */
#define _GNU_SOURCE
#include <stdint.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <time.h>

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int main(void) {
  const int64_t pause_ns = 1000000;
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const int set = epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return 1;
  int64_t deadline = now_ns() - pause_ns;
  for (;;) {
    const int64_t now = now_ns();
    deadline = now - deadline < pause_ns ? deadline + pause_ns : now + pause_ns;
    int64_t left = deadline - now;
    while (left > 0) {
      const struct timespec timeout = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
      struct epoll_event event;
      if (epoll_pwait2(set, &event, 1, &timeout, NULL) == 0) break;
      left = deadline - now_ns();
    }
  }
}
