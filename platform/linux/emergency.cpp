#include <signal.h>

#include <atomic>

#include "platform/linux/linux_parts.h"

namespace platform::linux_os {
namespace {

struct Cleanup {
  // Claimed by an exchange, a write: the first touch of these slots' page is
  // then one fault, where a look at `fn` first took two (the zero page mapped
  // for the read, then copied for the write).
  std::atomic<bool> taken{false};
  std::atomic<void (*)(void*)> fn{nullptr};
  void* arg = nullptr;
  bool on_stop = false;
  void (*on_continue)(void*) = nullptr;
};
constexpr int kSlots = 8;
Cleanup g_cleanups[kSlots];
std::atomic<int> g_ending_signal{0};
std::atomic<bool> g_stopping{false};

}  // namespace

void AddEmergencyCleanup(void (*fn)(void*), void* arg, bool on_stop, void (*on_continue)(void*)) {
  for (Cleanup& c : g_cleanups) {
    if (!c.taken.exchange(true)) {
      c.arg = arg;
      c.on_stop = on_stop;
      c.on_continue = on_continue;
      c.fn.store(fn);
      return;
    }
  }
}

void RemoveEmergencyCleanup(void (*fn)(void*), void* arg) {
  for (Cleanup& c : g_cleanups) {
    if (c.fn.load() == fn && c.arg == arg) {
      c.fn.store(nullptr);
      c.taken.store(false);
    }
  }
}

// Newest first, as destructors would run.
void RunEmergencyCleanups() {
  for (int i = kSlots - 1; i >= 0; --i) {
    if (auto fn = g_cleanups[i].fn.load()) fn(g_cleanups[i].arg);
  }
}

void RunEndingCleanups(int sig) {
  g_ending_signal.store(sig);
  RunEmergencyCleanups();
}

int EndingSignal() {
  return g_ending_signal.load();
}

void RunStopCleanups() {
  g_stopping.store(true);
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!g_cleanups[i].on_stop) continue;
    if (auto fn = g_cleanups[i].fn.load()) fn(g_cleanups[i].arg);
  }
  g_stopping.store(false);
}

bool StopInProgress() {
  return g_stopping.load();
}

void RunContinueCleanups() {
  sigset_t pending;
  if (sigpending(&pending) == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      if (sigismember(&pending, sig) == 1) return;
    }
  }
  for (Cleanup& c : g_cleanups) {
    if (!c.on_stop || c.fn.load() == nullptr) continue;
    if (auto resume = c.on_continue) resume(c.arg);
  }
}

}  // namespace platform::linux_os
