// The keyboard on a terminal (or whatever stdin is): keys decoded into the
// PC's codes.
//
// KeyWaiting answers true only for a whole key: it reads and decodes what is
// waiting, so that bytes that make no key (a character code page 437 lacks,
// an unknown sequence, a terminal's reply, a mouse report) are dropped there
// and never stall a program that polls. It reads everything there, into the
// keyboard buffer, whose rules then apply (KeyBuffer: a key held down while
// its own command runs counts once, at most 15 wait, ESC drops those before
// it). The bytes of keys read but never taken can be handed back to the
// terminal at the end (TakeUnread).
//
// Reading may be held off (a job in the background must not read its
// terminal): KeyWaiting then answers false, and the waits sleep until a
// signal or kBackgroundLookMs, then ask again.
//
// Input at end of file (a pipe or file run dry, /dev/null, a hung-up
// terminal) gives no key, ever; the waits then sleep until a signal.
#pragma once

#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/key_buffer.h"
#include "platform/linux/keyboard/input_watch.h"
#include "platform/linux/keyboard/key_decoder.h"
#include "platform/platform.h"

namespace platform::linux_os {

class TerminalKeyboard : public InputWatch {
 public:
  // The kernel's poll(2), or what a test answers in its place.
  using PollFn = std::function<int(pollfd* fds, nfds_t count, int timeout_ms)>;

  // How long the rest of a sequence may take after its ESC; a lone ESC is a
  // key after this long.
  static constexpr int kEscapeWaitMs = 40;
  // How often a wait looks again whether reading is still held off.
  static constexpr int kBackgroundLookMs = 200;

  // `term`: the terminal's type, whose terminfo entry tells what some sequences mean.
  TerminalKeyboard(int fd, std::string_view term, bool utf8);

  bool KeyWaiting() override;
  uint8_t NextKey() override;
  void WaitForKey() override;
  // Left clicks, where `SetMouseSwitch` can turn the terminal's reports on.
  void ReportClicks(bool on) override;
  std::optional<Click> TakeClick() override;
  void SetMouseSwitch(std::function<void(bool on)> fn) { mouse_switch_ = std::move(fn); }

  // Mouse clicks (1-based terminal cells) go here; from now on input is read eagerly.
  void SetMouse(std::function<void(int column, int row)> fn) { on_click_ = std::move(fn); }
  // Whether the input may be read now.
  void SetReadingAllowed(bool (*fn)()) { reading_allowed_ = fn; }

  bool AtEnd() const { return eof_; }
  // See KeyDecoder::SetKeyStrings.
  void SetKeyStrings(std::map<std::string, uint8_t> strings) {
    decoder_.SetKeyStrings(std::move(strings));
  }

  // The input is watched during a pause while nothing else is pending; the
  // first look after a pause that ended with it quiet is answered without a
  // call (a key typed since is seen by the next look, or ends the next pause).
  // Only while the program looks often: the watch costs every pause a little,
  // a look's own call costs more, but once. So a program that has let more
  // than kMostPausesALook pauses go by between two looks (or since the last)
  // is not watched, and its next look asks the terminal.
  int WatchFd() override;
  static constexpr uint8_t kMostPausesALook = 4;
  void Watched(bool readable) override;

  void SetPoll(PollFn poll) { poll_ = std::move(poll); }

  // The bytes of the keys read but not taken, in order, as they were typed;
  // they are forgotten here.
  std::string TakeUnread();

 private:
  // Waits until the input is readable: true, or false after `timeout_ms`
  // (-1: no limit; a signal then brings the console up to date and the wait goes on).
  bool WaitReadable(int timeout_ms);
  bool Readable();
  // Reads the bytes of one key or report, the first of which is waiting.
  void TakeOne();
  // Reads what is waiting (up to kMostPerLook keys or reports at one look, so
  // that a stream that never pauses cannot hold the program).
  void TakeWaiting();
  static constexpr int kMostPerLook = 64;
  [[gnu::hot]] bool ReadingAllowed() const { return !reading_allowed_ || reading_allowed_(); }
  // Sleeps until a signal at the end of the input; while reading is held off,
  // until a signal or kBackgroundLookMs.
  void SleepForSignal();
  // What the next wait must do before it may read: false when it slept instead.
  bool ReadyToRead();

  // What an idle pass reads (a look and a pause's two calls) comes first, in
  // two or three cache lines; the rest after.
  int fd_;
  bool eof_ = false;
  bool quiet_ = false;    // the last pause ended with the input quiet, and no look came since
  bool drained_ = false;  // the last look found nothing to read, and nothing was read since
  uint8_t pauses_since_look_ = 0;  // counted up to kMostPausesALook + 1
  uint8_t pauses_a_look_ = 0;      // that count at the last look
  bool (*reading_allowed_)() = nullptr;
  KeyBuffer keys_;
  KeyDecoder decoder_;
  std::function<void(int, int)> on_click_;
  PollFn poll_ = [](pollfd* fds, nfds_t count, int timeout_ms) {
    return ::poll(fds, count, timeout_ms);
  };

  std::function<void(bool)> mouse_switch_;
  std::deque<Click> clicks_;
  bool left_only_ = false;
};

}  // namespace platform::linux_os
