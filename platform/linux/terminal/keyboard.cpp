/*
 * Turns the bytes on a descriptor into a queue of key codes that callers test, take or wait for.
 * Bytes go from the kernel through the decoder into keys_, and clicks to on_click_ if it is set.
 * Every wait goes through WaitReadable, and eof_, once set, stays set and stops further reading.
 * quiet_at_ns_ carries one "nothing there" answer from a watched pause to the next look.
 */
#include "platform/linux/terminal/keyboard.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"

namespace platform::linux_os {
namespace {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t NowMs() {
  return NowNs() / 1000000;
}

}  // namespace

bool TerminalKeyboard::WaitReadable(int timeout_ms) {
  if (eof_) return false;
  // Fixed once, so signals don't stretch the wait: 40 ms interrupted after 15 polls again for
  // about 25.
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
      // Drops the quiet note, or InputWaiting, called next by WaitForKey, could say no to input
      // just seen.
      quiet_at_ns_ = -1;
      return true;  // readable, or hung up: the read tells which
    }
    if (n == 0) return false;
    if (errno != EINTR) {
      eof_ = true;
      return false;
    }
    if (timeout_ms < 0) BeforeWait();
  }
}

int TerminalKeyboard::WatchFd() {
  quiet_at_ns_ = -1;
  return eof_ || on_click_ || !keys_.empty() || decoder_.Pending() ? -1 : fd_;
}

void TerminalKeyboard::Watched(bool readable, int64_t at_ns) {
  // at_ns is compared with NowNs, so it must come from the monotonic clock.
  quiet_at_ns_ = readable ? -1 : at_ns;
}

bool TerminalKeyboard::InputWaiting() {
  if (eof_) return false;
  // Quiet noted at 5,000,000 ns and asked about at 5,800,000 is 800,000 old, within kQuietForNs:
  // no, without a poll.
  if (quiet_at_ns_ >= 0) {
    // Answered once: the next look asks the kernel.
    const bool quiet = NowNs() - quiet_at_ns_ <= kQuietForNs;
    quiet_at_ns_ = -1;
    if (quiet) return false;
  }
  pollfd pfd{fd_, POLLIN, 0};
  if (poll_(&pfd, 1, 0) <= 0) return false;
  if (pfd.revents & (POLLNVAL | POLLERR)) {
    eof_ = true;
    return false;
  }
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) == 0 && count > 0) return true;
  // Readable with nothing to read is the end of the input; where the count
  // cannot be had (/dev/null), a read tells.
  TakeOne();
  return !keys_.empty();
}

void TerminalKeyboard::TakeOne() {
  KeyDecoder::Output out;
  for (;;) {
    uint8_t byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // With a sequence begun, only kEscapeWaitMs is allowed for its next byte; with none, the
      // wait has no limit.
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
  keys_.insert(keys_.end(), out.keys.begin(), out.keys.end());
  if (on_click_) {
    for (const KeyDecoder::Click& c : out.clicks) {
      // Cells count from 1, so kColumns and kRows are themselves valid; clicks beyond them are
      // dropped.
      if (c.column <= kColumns && c.row <= kRows) on_click_(c.column, c.row);
    }
  }
}

void TerminalKeyboard::TakeAll() {
  // A hung-up input keeps polling as ready, so eof_ has to end the loop.
  while (!eof_) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll_(&pfd, 1, 0) <= 0) return;
    TakeOne();
  }
}

void TerminalKeyboard::SleepAtEnd() {
  // No key will ever come; only a signal ends the program or wakes us.
  ::pause();
  BeforeWait();
}

bool TerminalKeyboard::KeyWaiting() {
  BeforeWait();
  if (!keys_.empty()) return true;
  if (on_click_) {
    TakeAll();
    return !keys_.empty();
  }
  return InputWaiting();
}

uint8_t TerminalKeyboard::NextKey() {
  if (keys_.empty()) BeforeWait();
  while (keys_.empty()) {
    if (eof_) {
      SleepAtEnd();
    } else if (WaitReadable(-1)) {
      TakeOne();
    }
  }
  const uint8_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void TerminalKeyboard::WaitForKey() {
  BeforeWait();
  while (keys_.empty()) {
    if (eof_) {
      SleepAtEnd();
      continue;
    }
    if (!WaitReadable(-1)) continue;
    if (on_click_) {
      TakeAll();
      if (keys_.empty()) BeforeWait();  // a click may have changed the screen
    } else if (InputWaiting()) {
      return;
    }
  }
}

}  // namespace platform::linux_os
