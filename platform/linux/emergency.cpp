#include <atomic>

#include "platform/linux/linux_parts.h"

namespace platform::linux_os {
namespace {

struct Cleanup {
  std::atomic<void (*)(void*)> fn{nullptr};
  void* arg = nullptr;
  bool on_stop = false;
};
constexpr int kSlots = 8;
Cleanup g_cleanups[kSlots];

}  // namespace

void AddEmergencyCleanup(void (*fn)(void*), void* arg, bool on_stop) {
  for (Cleanup& c : g_cleanups) {
    if (c.fn.load() == nullptr) {
      c.arg = arg;
      c.on_stop = on_stop;
      c.fn.store(fn);
      return;
    }
  }
}

void RemoveEmergencyCleanup(void (*fn)(void*), void* arg) {
  for (Cleanup& c : g_cleanups) {
    if (c.fn.load() == fn && c.arg == arg) c.fn.store(nullptr);
  }
}

// Newest first, as destructors would run.
void RunEmergencyCleanups() {
  for (int i = kSlots - 1; i >= 0; --i) {
    if (auto fn = g_cleanups[i].fn.load()) fn(g_cleanups[i].arg);
  }
}

void RunStopCleanups() {
  for (int i = kSlots - 1; i >= 0; --i) {
    if (!g_cleanups[i].on_stop) continue;
    if (auto fn = g_cleanups[i].fn.load()) fn(g_cleanups[i].arg);
  }
}

}  // namespace platform::linux_os
