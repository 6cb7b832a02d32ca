#include "platform/linux/signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/linux/linux_parts.h"

// Present only in AddressSanitizer builds: registers a function it calls before it
// ends the program on an error it found.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace platform::linux_os {
namespace {

std::atomic<bool> g_repaint{false};
std::atomic<void (*)()> g_before_stop{nullptr};
std::atomic<void (*)()> g_after_continue{nullptr};
std::atomic<bool> g_installed{false};

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void OnEnd(int sig) {
  RunEndingCleanups(sig);
  _exit(128 + sig);
}

struct FragileMapping {
  std::atomic<const char*> begin{nullptr};
  size_t size = 0;
  const char* line = nullptr;
  size_t length = 0;
};
FragileMapping g_fragile[8];

// The mapping that holds `address`, or nullptr.
const FragileMapping* FragileAt(const void* address) {
  const char* at = static_cast<const char*>(address);
  for (const FragileMapping& m : g_fragile) {
    const char* begin = m.begin.load();
    if (begin != nullptr && at >= begin && at < begin + m.size) return &m;
  }
  return nullptr;
}

void OnCrash(int sig, siginfo_t* info, void*) {
  RunEmergencyCleanups();
  if (sig == SIGBUS && info != nullptr) {
    if (const FragileMapping* m = FragileAt(info->si_addr)) {
      ssize_t ignored = ::write(STDERR_FILENO, m->line, m->length);
      (void)ignored;
      _exit(2);
    }
  }
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    if (kCrashSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  // A fault happens again on return, now with the old handling; a signal that
  // was sent is sent again, to be taken once this handler returns.
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

void OnStop(int) {
  const int saved_errno = errno;
  RunStopCleanups();
  if (auto fn = g_before_stop.load()) fn();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  // Where the stop is ignored (an orphaned process group) no SIGCONT comes:
  // what the stop silenced sounds again all the same (a second time is harmless).
  RunContinueCleanups();
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
  errno = saved_errno;
}

void OnContinue(int) {
  const int saved_errno = errno;
  if (auto fn = g_after_continue.load()) fn();
  RunContinueCleanups();
  g_repaint.store(true);
  errno = saved_errno;
}

void OnResize(int) {
  g_repaint.store(true);
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // An ending signal waits while another one's cleanup runs.
  for (int s : kEndSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers(StopHooks hooks) {
  g_before_stop.store(hooks.before_stop);
  g_after_continue.store(hooks.after_continue);
  if (g_installed.exchange(true)) return;
  signal(SIGPIPE, SIG_IGN);
  if (__sanitizer_set_death_callback != nullptr)
    __sanitizer_set_death_callback(RunEmergencyCleanups);
  for (int sig : kEndSignals) {
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) Install(sig, OnEnd, 0);
  }
  Install(SIGTSTP, OnStop, SA_RESTART);
  Install(SIGCONT, OnContinue, SA_RESTART);
  Install(SIGWINCH, OnResize, SA_RESTART);
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = OnCrash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sigaction(kCrashSignals[i], &sa, &g_previous[i]);
  }
}

void AddFragileMapping(const void* begin, size_t size, const char* line, size_t length) {
  for (FragileMapping& m : g_fragile) {
    if (m.begin.load() == nullptr) {
      m.size = size;
      m.line = line;
      m.length = length;
      m.begin.store(static_cast<const char*>(begin));
      return;
    }
  }
}

void RemoveFragileMapping(const void* begin) {
  for (FragileMapping& m : g_fragile) {
    if (m.begin.load() == begin) m.begin.store(nullptr);
  }
}

[[gnu::hot, gnu::flatten]] bool TakeRepaintRequest() {
  // Asked for seldom, looked at a thousand times a second: a plain load first.
  return g_repaint.load(std::memory_order_relaxed) && g_repaint.exchange(false);
}

void RequestRepaint() {
  g_repaint.store(true);
}

}  // namespace platform::linux_os
