#include "platform/linux/keyboard/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/linux/clock_read.h"
#include "platform/linux/terminal/terminfo.h"

namespace platform::linux_os {
namespace {

int64_t NowMs() {
  return MonotonicNs() / 1000000;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(int fd, std::string_view term, bool utf8)
    : fd_(fd), decoder_(term, utf8, TermHasTildeShiftF(std::string(term))) {}

bool TerminalKeyboard::WaitReadable(int timeout_ms) {
  if (eof_) return false;
  const int64_t deadline = NowMs() + timeout_ms;
  for (;;) {
    int wait = -1;
    if (timeout_ms >= 0) wait = static_cast<int>(deadline - NowMs() > 0 ? deadline - NowMs() : 0);
    pollfd pfd{fd_, POLLIN, 0};
    const int n = poll_(&pfd, 1, wait);
    if (n > 0) {
      if (pfd.revents & POLLNVAL) {
        eof_ = true;
        return false;
      }
      quiet_ = false;
      drained_ = false;
      return true;  // readable, or hung up: the read tells which
    }
    if (n == 0) return false;
    if (errno != EINTR) {
      eof_ = true;
      return false;
    }
    if (timeout_ms < 0) BeforeWait();
    // A stop and a continue in the background: the input is no longer ours.
    if (!ReadingAllowed()) return false;
  }
}

// Only input the last look found drained may be watched: a pause may be told
// only of input that arrives (SIGIO), not of input that waits already.
[[gnu::hot]] int TerminalKeyboard::WatchFd() {
  quiet_ = false;
  if (pauses_since_look_ <= kMostPausesALook) ++pauses_since_look_;
  if (pauses_since_look_ > kMostPausesALook || pauses_a_look_ > kMostPausesALook) return -1;
  return eof_ || !drained_ || !ReadingAllowed() || !keys_.Empty() || decoder_.Pending() ? -1 : fd_;
}

// Input that ended a pause waits until a look reads it: no later pause may
// watch for it (it has had its SIGIO) and call the input quiet.
[[gnu::hot]] void TerminalKeyboard::Watched(bool readable) {
  quiet_ = !readable;
  if (readable) drained_ = false;
}

[[gnu::hot]] bool TerminalKeyboard::Readable() {
  if (eof_) return false;
  pollfd pfd{fd_, POLLIN, 0};
  if (poll_(&pfd, 1, 0) <= 0) {
    drained_ = true;
    return false;
  }
  drained_ = false;
  if (pfd.revents & (POLLNVAL | POLLERR)) {
    eof_ = true;
    return false;
  }
  return true;  // bytes, or the end of the input: the read tells which
}

void TerminalKeyboard::TakeOne() {
  KeyDecoder::Output out;
  for (;;) {
    uint8_t byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (WaitReadable(decoder_.Pending() ? kEscapeWaitMs : -1)) continue;
      decoder_.Timeout(out);
      break;
    }
    if (n <= 0) {
      eof_ = true;
      decoder_.Timeout(out);
      break;
    }
    decoder_.Feed(byte, out);
    if (!decoder_.Pending()) break;
    if (!WaitReadable(kEscapeWaitMs)) {
      decoder_.Timeout(out);
      break;
    }
  }
  // One source a key: a character, or 0 and its scan code.
  for (size_t k = 0, i = 0; k < out.keys.size() && i < out.sources.size(); ++i) {
    KeyBuffer::Key key{out.keys[k], 0, std::move(out.sources[i])};
    if (key.ch == 0 && k + 1 < out.keys.size()) key.scan = out.keys[++k];
    ++k;
    keys_.Add(std::move(key));
  }
  if (on_click_) {
    for (const KeyDecoder::Click& c : out.clicks) {
      if (left_only_ && c.button != 0) continue;
      if (c.column <= kColumns && c.row <= kRows) on_click_(c.column, c.row);
    }
  }
}

[[gnu::hot]] void TerminalKeyboard::TakeWaiting() {
  pauses_a_look_ = pauses_since_look_;
  pauses_since_look_ = 0;
  // The pause that just ended saw nothing to read: answered once without a
  // call, and the next look asks the kernel.
  if (quiet_) {
    quiet_ = false;
    return;
  }
  for (int n = 0; n < kMostPerLook && ReadingAllowed() && Readable(); ++n) TakeOne();
}

void TerminalKeyboard::SleepForSignal() {
  // The signal that allows reading again may come at any moment: blocked
  // between the look and the sleep, it wakes the sleep. (bash's fg sends none
  // to a job that already runs in the background: hence the timed look.)
  sigset_t wake, old;
  sigemptyset(&wake);
  sigaddset(&wake, SIGCONT);
  sigaddset(&wake, SIGWINCH);
  sigprocmask(SIG_BLOCK, &wake, &old);
  if (!eof_ && !ReadingAllowed()) {
    const timespec look{kBackgroundLookMs / 1000, (kBackgroundLookMs % 1000) * 1000000L};
    ::ppoll(nullptr, 0, &look, &old);
  } else if (eof_) {
    sigsuspend(&old);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  BeforeWait();
}

bool TerminalKeyboard::ReadyToRead() {
  if (!eof_ && ReadingAllowed()) return true;
  SleepForSignal();
  return false;
}

[[gnu::hot]] bool TerminalKeyboard::KeyWaiting() {
  BeforeWait();
  TakeWaiting();
  return !keys_.Empty();
}

uint8_t TerminalKeyboard::NextKey() {
  if (keys_.Empty()) BeforeWait();
  while (keys_.Empty()) {
    if (ReadyToRead() && WaitReadable(-1) && ReadingAllowed()) TakeOne();
  }
  return keys_.Take();
}

void TerminalKeyboard::WaitForKey() {
  BeforeWait();
  while (keys_.Empty()) {
    if (!ReadyToRead() || !WaitReadable(-1)) continue;
    TakeWaiting();
    if (keys_.Empty()) BeforeWait();  // a click may have changed the screen
  }
}

std::string TerminalKeyboard::TakeUnread() {
  return keys_.TakeSources();
}

void TerminalKeyboard::ReportClicks(bool on) {
  if (!mouse_switch_) return;
  clicks_.clear();
  left_only_ = on;
  if (on) {
    on_click_ = [this](int column, int row) { clicks_.push_back({column, row}); };
  } else {
    on_click_ = nullptr;
  }
  mouse_switch_(on);
}

[[gnu::hot]] std::optional<Keyboard::Click> TerminalKeyboard::TakeClick() {
  if (clicks_.empty()) return std::nullopt;
  const Click click = clicks_.front();
  clicks_.pop_front();
  return click;
}

}  // namespace platform::linux_os
