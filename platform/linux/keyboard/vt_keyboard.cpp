#include "platform/linux/keyboard/vt_keyboard.h"

#include <signal.h>
#include <unistd.h>

namespace platform::linux_os {

bool VtKeyboard::ReadWaiting() {
  if (eof_ || !device_.Active()) return false;
  uint8_t buffer[64];
  const ssize_t n = device_.Read(buffer, sizeof buffer);
  if (n == 0) eof_ = true;
  if (n <= 0) return false;
  // Bytes read in another mode are no keycodes; the keys held before were
  // released unseen.
  mode_looked_ms_ = device_.NowMs();
  if (device_.Retook()) {
    device_.TakeReentered();
    translator_.Reset();
    return true;
  }
  if (device_.TakeReentered()) translator_.Reset();
  KeycodeTranslator::Output out;
  for (ssize_t i = 0; i < n; ++i) translator_.Feed(buffer[i], out);
  // Into the keyboard buffer, whose rules apply: a character, or 0 and its scan code.
  for (size_t k = 0; k < out.keys.size(); ++k) {
    KeyBuffer::Key key{out.keys[k], 0, {}};
    if (key.ch == 0 && k + 1 < out.keys.size()) key.scan = out.keys[++k];
    keys_.Add(std::move(key));
  }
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
    if (device_.Nap(kInactiveWaitMs) < 0) BeforeWait();
    return;
  }
  const int64_t deadline_ms = device_.NowMs() + kModeLookMs;
  const timespec deadline{static_cast<time_t>(deadline_ms / 1000),
                          static_cast<long>(deadline_ms % 1000) * 1000000L};
  const int r = device_.WaitReadable(&deadline);
  if (r > 0) {
    ReadWaiting();
  } else if (r == 0) {
    LookAtMode();
  } else {
    BeforeWait();
  }
}

bool VtKeyboard::LookAtMode() {
  const int64_t now = device_.NowMs();
  if (now - mode_looked_ms_ < kModeLookMs) return false;
  mode_looked_ms_ = now;
  if (!device_.Retook()) return false;
  device_.TakeReentered();
  translator_.Reset();
  return true;
}

bool VtKeyboard::KeyWaiting() {
  BeforeWait();
  if (keys_.Empty() && device_.Active()) {
    LookAtMode();
    const timespec now{0, 0};  // long past: only looks
    while (!eof_ && device_.WaitReadable(&now) > 0 && ReadWaiting()) {
    }
  }
  return !keys_.Empty();
}

uint8_t VtKeyboard::NextKey() {
  if (keys_.Empty()) BeforeWait();
  while (keys_.Empty()) WaitInput();
  return keys_.Take();
}

void VtKeyboard::WaitForKey() {
  BeforeWait();
  while (keys_.Empty()) WaitInput();
}

void VtKeyboard::Watched(bool readable) {
  if (readable) ReadWaiting();
}

}  // namespace platform::linux_os
