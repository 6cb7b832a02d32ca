#include "platform/linux/terminal/vt_keyboard.h"

#include <signal.h>
#include <unistd.h>

namespace platform::linux_os {
namespace {

// How long a wait sleeps while the console is not ours (stopped and put in
// the background), before it looks again.
constexpr long kInactiveWaitNs = 100'000'000;

timespec InactiveDeadline() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_nsec += kInactiveWaitNs;
  if (t.tv_nsec >= 1'000'000'000L) {
    t.tv_sec += 1;
    t.tv_nsec -= 1'000'000'000L;
  }
  return t;
}

}  // namespace

bool VtKeyboard::ReadWaiting() {
  if (eof_ || !device_.Active()) return false;
  uint8_t buffer[64];
  const ssize_t n = device_.Read(buffer, sizeof buffer);
  if (n == 0) eof_ = true;
  if (n <= 0) return false;
  if (device_.TakeReentered()) translator_.Reset();
  KeycodeTranslator::Output out;
  for (ssize_t i = 0; i < n; ++i) translator_.Feed(buffer[i], out);
  keys_.insert(keys_.end(), out.keys.begin(), out.keys.end());
  for (const KeycodeTranslator::Command& c : out.commands) {
    switch (c.kind) {
      case KeycodeTranslator::Command::kInterrupt:
        device_.Signal(SIGINT);
        break;
      case KeycodeTranslator::Command::kQuit:
        device_.Signal(SIGQUIT);
        break;
      case KeycodeTranslator::Command::kSuspend:
        device_.Signal(SIGTSTP);
        break;
      case KeycodeTranslator::Command::kSwitchConsole:
        // Ctrl and Alt are released on the other console.
        translator_.Reset();
        device_.Activate(c.console);
        break;
    }
  }
  return true;
}

void VtKeyboard::WaitInput() {
  if (eof_) {
    ::pause();  // no key will ever come; only a signal ends the program or wakes us
    BeforeWait();
    return;
  }
  if (!device_.Active()) {
    const timespec deadline = InactiveDeadline();
    if (device_.WaitReadable(&deadline) < 0) BeforeWait();
    return;
  }
  const int r = device_.WaitReadable(nullptr);
  if (r > 0) {
    ReadWaiting();
  } else {
    BeforeWait();
  }
}

bool VtKeyboard::KeyWaiting() {
  BeforeWait();
  if (keys_.empty() && device_.Active()) {
    const timespec now{0, 0};  // long past: only looks
    while (!eof_ && device_.WaitReadable(&now) > 0 && ReadWaiting()) {
    }
  }
  return !keys_.empty();
}

uint8_t VtKeyboard::NextKey() {
  if (keys_.empty()) BeforeWait();
  while (keys_.empty()) WaitInput();
  const uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void VtKeyboard::WaitForKey() {
  BeforeWait();
  while (keys_.empty()) WaitInput();
}

void VtKeyboard::Watched(bool readable) {
  if (readable) ReadWaiting();
}

}  // namespace platform::linux_os
