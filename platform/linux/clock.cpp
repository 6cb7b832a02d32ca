#include "platform/linux/clock.h"

#include <poll.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace platform::linux_os {
namespace {

constexpr int64_t kNsPerS = 1000000000;

// ppoll's wake-up may come late by a thousandth of its timeout (the kernel's
// estimate of the accuracy a poll needs), clock_nanosleep's by the timer
// slack alone: a wait longer than this watches no input.
constexpr int64_t kLongestWatchedNs = 2000000;

timespec ToTimespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / kNsPerS), static_cast<long>(ns % kNsPerS)};
}

}  // namespace

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerS + ts.tv_nsec;
}

LinuxClock::LinuxClock() : start_ns_(MonotonicNs()) {
  // The kernel would otherwise add up to 50 us of slack to every wake-up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

uint64_t LinuxClock::NowUs() const {
  return static_cast<uint64_t>(MonotonicNs() - start_ns_) / 1000u;
}

void LinuxClock::PauseMs(uint16_t ms) {
  if (before_wait) before_wait();
  SleepUntil(chain_.Deadline(MonotonicNs(), int64_t{ms} * 1000000));
}

// Sleeps to an absolute deadline, so that a signal never makes a pause short.
void LinuxClock::SleepUntil(int64_t deadline_ns) {
  if (watch_ && watch_->MustWatch()) {
    SleepWatching(deadline_ns);
    return;
  }
  int fd = watch_ ? watch_->WatchFd() : -1;
  for (;;) {
    const int64_t left = deadline_ns - MonotonicNs();
    if (left <= 0) return;
    if (fd >= 0 && left <= kLongestWatchedNs) {
      pollfd pfd{fd, POLLIN, 0};
      const timespec timeout = ToTimespec(left);
      const int n = ::ppoll(&pfd, 1, &timeout, nullptr);
      if (n == 0) {
        // The kernel's clock passed the deadline before the poll returned.
        watch_->Watched(false, deadline_ns);
        return;
      }
      if (n > 0 || errno != EINTR) {
        watch_->Watched(true, MonotonicNs());  // the keyboard looks for itself
        fd = -1;                               // and the rest of the pause watches nothing
        continue;
      }
    } else {
      const timespec deadline = ToTimespec(deadline_ns);
      const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
      if (error != EINTR) return;
    }
    // A signal: a resize, or a continue after Ctrl-Z, repaints now.
    if (before_wait) before_wait();
  }
}

// The whole pause watches the input, and the keyboard takes what comes at
// once. ppoll comes late by up to a thousandth of its timeout: a long wait
// stops that much short of the deadline, and the last stretch is a short one.
void LinuxClock::SleepWatching(int64_t deadline_ns) {
  for (;;) {
    const int64_t left = deadline_ns - MonotonicNs();
    if (left <= 0) return;
    const int fd = watch_->WatchFd();
    if (fd < 0) {
      // Nothing to watch now (stopped and continued in the background); a
      // signal (being brought back) looks again.
      const timespec deadline = ToTimespec(deadline_ns);
      if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != EINTR) return;
    } else {
      const int64_t wait =
          left <= kLongestWatchedNs ? left : left - std::max(kLongestWatchedNs, left / 500);
      pollfd pfd{fd, POLLIN, 0};
      const timespec timeout = ToTimespec(wait);
      const int n = ::ppoll(&pfd, 1, &timeout, nullptr);
      if (n >= 0 || errno != EINTR) {
        if (n != 0) watch_->Watched(true, MonotonicNs());
        continue;
      }
    }
    // A signal: a resize, or a continue after Ctrl-Z, repaints now.
    if (before_wait) before_wait();
  }
}

}  // namespace platform::linux_os
