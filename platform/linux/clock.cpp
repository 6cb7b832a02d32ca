#include "platform/linux/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace platform::linux_os {
namespace {

constexpr int64_t kNsPerS = 1000000000;

// A wait on an epoll set may come late by a thousandth of its timeout (the
// kernel's estimate of the accuracy a poll needs), clock_nanosleep's by the
// timer slack alone: a wait longer than this watches no input.
constexpr int64_t kLongestWatchedNs = 2000000;

timespec ToTimespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / kNsPerS), static_cast<long>(ns % kNsPerS)};
}

// clock_nanosleep on CLOCK_MONOTONIC to the absolute `deadline`: 0, or the
// error (EINTR: a signal). Where the C library's timespec is the kernel's
// (x86-64, arm64) the call is made here, without the library's wrapper: that
// wrapper (a cancellation point, errno) lies in pages of the library that an
// idle pass would otherwise fetch on every wake-up, for nothing, as no
// thread of ours is ever cancelled.
[[gnu::hot]] inline int SleepTo(const timespec& deadline) {
#if defined(__x86_64__)
  long result = SYS_clock_nanosleep;
  register long rest asm("r10") = 0;
  asm volatile("syscall"
               : "+a"(result)
               : "D"(long{CLOCK_MONOTONIC}), "S"(long{TIMER_ABSTIME}), "d"(&deadline), "r"(rest)
               : "rcx", "r11", "memory");
  return static_cast<int>(-result);
#elif defined(__aarch64__)
  register long nr asm("x8") = SYS_clock_nanosleep;
  register long x0 asm("x0") = CLOCK_MONOTONIC;
  register long x1 asm("x1") = TIMER_ABSTIME;
  register long x2 asm("x2") = reinterpret_cast<long>(&deadline);
  register long x3 asm("x3") = 0;
  asm volatile("svc 0" : "+r"(x0) : "r"(nr), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return static_cast<int>(-x0);
#else
  return clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
#endif
}

// How many SIGIOs have come: the terminal's input arrived (or its output
// drained) that often. The handler counts and nothing else; the pause that
// the signal breaks sleeps on to its deadline and then compares the count.
std::atomic<uint32_t> g_sigio_count{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free);

void CountSigio(int) {
  g_sigio_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

LinuxClock::LinuxClock() : start_ns_((UseVdsoClock(), MonotonicNs())) {
  // The kernel would otherwise add up to 50 us of slack to every wake-up.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

LinuxClock::~LinuxClock() {
  if (epoll_fd_ >= 0) ::close(epoll_fd_);
  if (signal_source_ >= 0) ::close(signal_source_);
}

uint64_t LinuxClock::NowUs() const {
  return static_cast<uint64_t>(MonotonicNs() - start_ns_) / 1000u;
}

// [[gnu::hot]] marks the code of an idle pass, here and in the keyboard, the
// console, the port and the programs' loops: the linker puts it together, so
// that a pass, waking after each pause with its code gone cold, fetches it
// from a few pages rather than from all over the program.
[[gnu::hot]] void LinuxClock::PauseMs(uint16_t ms) {
  BringConsoleUp();
  const int64_t now = MonotonicNs();
  SleepUntil(chain_.Deadline(now, int64_t{ms} * 1000000), now);
}

// A wake-up comes late by what the machine takes to switch back to the
// program (0.05-0.3 ms on a virtual machine, more after a long sleep and
// under load), too late for an edge that must be within 0.05 ms of its
// place. So the pause sleeps to three times the recent lateness before its
// deadline and watches the clock for the rest: about 0.5 ms of processor
// time an edge, during a blink only.
void LinuxClock::PauseOnTimeMs(uint16_t ms) {
  constexpr int64_t kLeastFinishNs = 200000, kMostFinishNs = 3000000;
  BringConsoleUp();
  const int64_t now = MonotonicNs();
  const int64_t deadline = chain_.Deadline(now, int64_t{ms} * 1000000);
  const int64_t finish = std::clamp(3 * late_ns_, kLeastFinishNs, kMostFinishNs);
  if (deadline - finish > now) {
    const int64_t wake = deadline - finish;
    SleepUntil(wake, now);
    // A stop (Ctrl-Z) in the sleep is no lateness to learn from.
    const int64_t late = std::min(MonotonicNs() - wake, kMostFinishNs / 3);
    late_ns_ = std::max(late, late_ns_ - late_ns_ / 16);
  }
  while (MonotonicNs() < deadline) {
  }
}

// The input stays in the epoll set from one pause to the next: a wait on the
// set asks the terminal nothing until input arrives, where a poll would ask
// it twice a pause.
[[gnu::hot]] bool LinuxClock::Watching(int fd) {
  if (fd < 0 || fd == refused_fd_) return false;
  if (fd == watched_fd_) return true;
  if (epoll_fd_ < 0) epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (watched_fd_ >= 0) ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, watched_fd_, nullptr);
  watched_fd_ = -1;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  // A regular file or /dev/null cannot be watched; the keyboard looks for itself.
  if (epoll_fd_ < 0 || ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    refused_fd_ = fd;
    return false;
  }
  watched_fd_ = fd;
  return true;
}

// Sleeps to an absolute deadline, so that a signal never makes a pause short.
[[gnu::hot]] void LinuxClock::SleepUntil(int64_t deadline_ns, int64_t now_ns) {
  if (watch_ && watch_->MustWatch()) {
    SleepWatching(deadline_ns);
    return;
  }
  // Every pause asks, so that what the last one saw is forgotten even when
  // this one watches nothing.
  const int fd = watch_ ? watch_->WatchFd() : -1;
  if (fd >= 0 && Signalled(fd)) {
    SleepSignalled(deadline_ns);
    return;
  }
  if (deadline_ns - now_ns > kLongestWatchedNs || !Watching(fd)) {
    SleepPlain(deadline_ns);
    return;
  }
  for (;;) {
    const int64_t left = deadline_ns - now_ns;
    if (left <= 0) return;
    epoll_event event{};
    const timespec timeout = ToTimespec(left);
    const int n = ::epoll_pwait2(epoll_fd_, &event, 1, &timeout, nullptr);
    if (n == 0) {
      // The kernel's clock passed the deadline before the wait returned.
      watch_->Watched(false);
      return;
    }
    if (n > 0 || errno != EINTR) {
      if (n < 0) refused_fd_ = watched_fd_;  // no epoll_pwait2 in this kernel
      watch_->Watched(true);                 // the keyboard looks for itself
      SleepPlain(deadline_ns);               // and the rest of the pause watches nothing
      return;
    }
    // A signal: a resize, or a continue after Ctrl-Z, repaints now.
    BringConsoleUp();
    now_ns = MonotonicNs();
  }
}

// To the deadline, watching nothing; a signal (a resize, a continue after
// Ctrl-Z) repaints at once.
[[gnu::hot]] void LinuxClock::SleepPlain(int64_t deadline_ns) {
  const timespec deadline = ToTimespec(deadline_ns);
  while (SleepTo(deadline) == EINTR) {
    BringConsoleUp();
  }
}

// Asks that input on the terminal `fd` send this thread SIGIO; false where it
// cannot (not a terminal, or refused), and that answer stays. O_ASYNC goes on
// a description of the terminal of the program's own (the shell's stays as
// it was, and the request ends with the program however it ends), and SIGIO
// is counted, its handler restarting what it breaks but a sleep.
// Input that came before is not signalled: the pause after this says so.
bool LinuxClock::ArmSignal(int fd) {
  if (fd == refused_signal_fd_ || !::isatty(fd)) return false;
  refused_signal_fd_ = fd;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return false;
  struct sigaction count {};
  count.sa_handler = CountSigio;
  count.sa_flags = SA_RESTART;
  sigemptyset(&count.sa_mask);
  sigset_t sigio;
  sigemptyset(&sigio);
  sigaddset(&sigio, SIGIO);
  f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::gettid())};
  if (::sigaction(SIGIO, &count, nullptr) != 0 ||
      ::pthread_sigmask(SIG_UNBLOCK, &sigio, nullptr) != 0 ||
      ::fcntl(own, F_SETOWN_EX, &owner) != 0 || ::fcntl(own, F_SETFL, O_ASYNC | O_NONBLOCK) != 0) {
    ::close(own);
    return false;
  }
  if (signal_source_ >= 0) ::close(signal_source_);
  signal_source_ = own;
  signalled_fd_ = fd;
  refused_signal_fd_ = -1;
  sigio_seen_ = g_sigio_count.load(std::memory_order_relaxed);
  just_armed_ = true;
  return true;
}

// One sleep to the deadline, the plain loop's own call; SIGIO breaks it, and
// it sleeps on. Then the count of SIGIOs tells: none since the last pause,
// the keyboard knows at once that nothing came; some, the input is looked at
// once here, so that the SIGIO of a key the keyboard has read already costs
// the keyboard no look of its own.
[[gnu::hot]] void LinuxClock::SleepSignalled(int64_t deadline_ns) {
  if (just_armed_) {
    just_armed_ = false;
    watch_->Watched(true);
    SleepPlain(deadline_ns);
    return;
  }
  SleepPlain(deadline_ns);
  const uint32_t count = g_sigio_count.load(std::memory_order_relaxed);
  if (count == sigio_seen_) {
    watch_->Watched(false);
    return;
  }
  sigio_seen_ = count;
  pollfd pfd{signalled_fd_, POLLIN, 0};
  watch_->Watched(::poll(&pfd, 1, 0) != 0);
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
      if (SleepTo(deadline) != EINTR) return;
    } else {
      const int64_t wait =
          left <= kLongestWatchedNs ? left : left - std::max(kLongestWatchedNs, left / 500);
      pollfd pfd{fd, POLLIN, 0};
      const timespec timeout = ToTimespec(wait);
      const int n = ::ppoll(&pfd, 1, &timeout, nullptr);
      if (n >= 0 || errno != EINTR) {
        if (n != 0) watch_->Watched(true);
        continue;
      }
    }
    // A signal: a resize, or a continue after Ctrl-Z, repaints now.
    BringConsoleUp();
  }
}

}  // namespace platform::linux_os
