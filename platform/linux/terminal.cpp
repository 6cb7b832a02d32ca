// A first, minimal terminal: line form only, raw keys without decoding.
#include "platform/linux/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

class StreamSink : public ConsoleSink {
 public:
  explicit StreamSink(int fd) : fd_(fd) {}
  void Stream(std::string_view cp437) override { pending_ += cp437; }
  // Writes out all that Stream has gathered. A write may take only part of it, so `done` counts
  // the bytes sent and the loop goes on from there; an interrupted write is tried again.
  void Flush() override {
    size_t done = 0;
    while (done < pending_.size()) {
      ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // Emptied before the error is raised, so that a later flush does not send the same bytes
        // again.
        pending_.clear();
        RunTimeError(kDiskWriteError);
      }
      done += static_cast<size_t>(n);
    }
    pending_.clear();
  }
  void Present(const Screen&) override { Flush(); }
  // Only queued: the reset of colours, cursor and screen reaches the terminal at the next Flush.
  void Restore() override { Stream("\x1b[0m\x1b[H\x1b[2J"); }

 private:
  int fd_;
  std::string pending_;
};

class RawKeyboard : public Keyboard {
 public:
  explicit RawKeyboard(int fd) : fd_(fd) {}
  bool KeyWaiting() override {
    if (before_wait) before_wait();
    Fill(0);
    return !queue_.empty();
  }
  uint8_t NextKey() override {
    WaitForKey();
    uint8_t c = queue_.front();
    queue_.pop_front();
    return c;
  }
  void WaitForKey() override {
    if (before_wait) before_wait();
    while (queue_.empty()) {
      // At end of input no key can come any more, while poll would return at once each time;
      // sleeping between signals keeps this loop from spinning.
      if (eof_) {
        pause();
        continue;
      }
      // May return without a key, for instance after a signal, hence the loop around it.
      Fill(-1);
    }
  }
  std::function<void()> before_wait;

 private:
  // Moves up to 64 waiting bytes into the queue; 0 only looks, -1 waits without limit. Bytes
  // beyond 64 stay with the kernel for the next call. End of input or a read error other than an
  // interruption sets `eof_` for good, but keys already queued are still handed out.
  void Fill(int timeout_ms) {
    if (eof_) return;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, timeout_ms) <= 0) return;
    unsigned char buf[64];
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0 || errno != EINTR) eof_ = true;
      return;
    }
    queue_.insert(queue_.end(), buf, buf + n);
  }
  int fd_;
  bool eof_ = false;
  std::deque<uint8_t> queue_;
};

// Kept outside the class because RestoreModes, as an emergency cleanup, is a plain function
// without the object. There is one set, so only one terminal can be in use at a time.
termios g_saved;
bool g_saved_valid = false;
int g_in_fd = 0;

void RestoreModes(void*) {
  if (g_saved_valid) tcsetattr(g_in_fd, TCSANOW, &g_saved);
}

class MinimalTerminal : public Terminal {
 public:
  MinimalTerminal(int in_fd, int out_fd) : sink_(out_fd), keyboard_(in_fd) {
    g_in_fd = in_fd;
    // Fails when the input is no terminal, such as a pipe; its modes are then left alone.
    if (tcgetattr(in_fd, &g_saved) == 0) {
      g_saved_valid = true;
      termios raw = g_saved;
      // Keys arrive at once and without echo. ISIG is not touched, so the modes keep their
      // handling of Ctrl-C.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      // Otherwise Enter, which sends 13, would be read as 10.
      raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(in_fd, TCSANOW, &raw);
      AddEmergencyCleanup(RestoreModes, nullptr);
    }
  }
  ~MinimalTerminal() override {
    // Restored before the cleanup is removed, so that at no moment are the modes changed with
    // nothing registered to put them back.
    RestoreModes(nullptr);
    RemoveEmergencyCleanup(RestoreModes, nullptr);
  }
  ConsoleSink& sink() override { return sink_; }
  Keyboard& keyboard() override { return keyboard_; }
  void SetBeforeWait(std::function<void()> fn) override { keyboard_.before_wait = std::move(fn); }
  void EnableMouse(std::function<void(int, int)>) override {}

 private:
  StreamSink sink_;
  RawKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<Terminal> MakeTerminal(int in_fd, int out_fd) {
  return std::make_unique<MinimalTerminal>(in_fd, out_fd);
}

}  // namespace platform::linux_os
