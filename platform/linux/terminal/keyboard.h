// The keyboard on a terminal (or whatever stdin is): keys decoded into the
// PC's codes.
//
// A key is read only when it is taken. KeyWaiting looks without reading
// (poll, then FIONREAD), and NextKey reads the bytes of one key, one byte at a
// time, so that a key the program never takes (mirror ends on KeyWaiting)
// stays in the terminal's input for the next reader. While mouse reports are
// asked for, KeyWaiting reads what is there, so that reports never reach the
// program as keys.
//
// Input at end of file (a pipe or file run dry, /dev/null, a hung-up
// terminal) gives no key, ever; the waits then sleep until a signal.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "platform/linux/terminal/input_watch.h"
#include "platform/linux/terminal/key_decoder.h"
#include "platform/platform.h"

namespace platform::linux_os {

class TerminalKeyboard : public Keyboard, public InputWatch {
 public:
  // The kernel's poll(2), or what a test answers in its place.
  using PollFn = std::function<int(pollfd* fds, nfds_t count, int timeout_ms)>;

  // How long the rest of a sequence may take after its ESC; a lone ESC is a
  // key after this long.
  static constexpr int kEscapeWaitMs = 40;

  TerminalKeyboard(int fd, std::string_view term, bool utf8) : fd_(fd), decoder_(term, utf8) {}

  bool KeyWaiting() override;
  uint8_t NextKey() override;
  void WaitForKey() override;

  // Called before every wait, and after a signal woke a wait (a resize, a continue).
  void SetBeforeWait(std::function<void()> fn) { before_wait_ = std::move(fn); }
  // Mouse clicks (1-based terminal cells) go here; from now on input is read eagerly.
  void SetMouse(std::function<void(int column, int row)> fn) { on_click_ = std::move(fn); }

  bool AtEnd() const { return eof_; }

  // The input is watched during a pause while nothing else is pending; a
  // look within kQuietForNs of a pause that ended with it quiet is answered
  // without a call.
  static constexpr int64_t kQuietForNs = 1000000;
  int WatchFd() override;
  void Watched(bool readable, int64_t at_ns) override;

  void SetPoll(PollFn poll) { poll_ = std::move(poll); }

 private:
  // Waits until the input is readable: true, or false after `timeout_ms`
  // (-1: no limit; a signal then calls before_wait and the wait goes on).
  bool WaitReadable(int timeout_ms);
  // Whether bytes are waiting, without reading them where that can be known.
  bool InputWaiting();
  // Reads the bytes of one key or report, the first of which is waiting.
  void TakeOne();
  // Reads everything waiting (mouse mode).
  void TakeAll();
  void BeforeWait() {
    if (before_wait_) before_wait_();
  }
  void SleepAtEnd();

  int fd_;
  KeyDecoder decoder_;
  std::deque<uint8_t> keys_;
  bool eof_ = false;
  std::function<void()> before_wait_;
  std::function<void(int, int)> on_click_;
  PollFn poll_ = [](pollfd* fds, nfds_t count, int timeout_ms) {
    return ::poll(fds, count, timeout_ms);
  };
  int64_t quiet_at_ns_ = -1;  // when a pause last saw the input quiet; -1: not known
};

}  // namespace platform::linux_os
