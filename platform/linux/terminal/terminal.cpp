// The terminal on stdin and stdout: line-form text into the normal flow,
// full-screen frames through the renderer, keys through the decoder, and the
// modes put back on every way out.
#include "platform/linux/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/linux_parts.h"
#include "platform/linux/signals.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminfo.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";

// What the signal handlers need to give the terminal back, and take it again.
struct EmergencyState {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  termios raw{};
  std::atomic<bool> modes_set{false};
  std::atomic<bool> screen_shown{false};
  std::atomic<int> last_row{kRows};
  std::atomic<bool> mouse{false};
};
EmergencyState g_state;

void WriteAllRaw(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Async-signal-safe: the same bytes as the renderer's Leave, built by hand.
void GiveBack() {
  char buf[64];
  size_t len = 0;
  auto add = [&](const char* s) {
    while (*s != '\0' && len < sizeof buf) buf[len++] = *s++;
  };
  if (g_state.mouse.load()) add(kMouseOff);
  if (g_state.screen_shown.load()) {
    add("\x1b[m\x1b[?25h\x1b[");
    int row = g_state.last_row.load();
    char digits[8];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + row % 10);
      row /= 10;
    } while (row > 0 && n < 8);
    while (n > 0 && len < sizeof buf) buf[len++] = digits[--n];
    add("H\r\n");
  }
  if (len > 0 && g_state.out_fd >= 0) WriteAllRaw(g_state.out_fd, buf, len);
  if (g_state.modes_set.load()) tcsetattr(g_state.in_fd, TCSANOW, &g_state.saved);
}

void EmergencyGiveBack(void*) {
  GiveBack();
}

void TakeAgain() {
  if (!g_state.modes_set.load()) return;
  // Only the foreground may set the modes; a job continued in the background
  // takes the terminal when it is brought to the front (another SIGCONT).
  if (tcgetpgrp(g_state.in_fd) != getpgrp()) return;
  tcsetattr(g_state.in_fd, TCSANOW, &g_state.raw);
  if (g_state.mouse.load()) WriteAllRaw(g_state.out_fd, kMouseOn, sizeof kMouseOn - 1);
}

class TerminalSink : public ConsoleSink {
 public:
  TerminalSink(int fd, bool tty, bool utf8, bool bce)
      : fd_(fd), tty_(tty), utf8_(utf8), renderer_(utf8, bce) {
    UpdateSize();
  }

  void Stream(std::string_view cp437) override {
    for (char c : cp437) {
      if (c == '\n') {
        pending_ += '\n';
      } else {
        AppendCp437(pending_, std::string_view(&c, 1), utf8_);
      }
    }
  }

  void Flush() override { Send(); }

  void Present(const Screen& screen) override {
    const bool repaint = TakeRepaintRequest();
    if (repaint) {
      UpdateSize();
      renderer_.Invalidate();
    }
    // A loop that pauses every millisecond presents a thousand times a second;
    // most of those find nothing new, and cost no comparison of the cells.
    if (!repaint && renderer_.Painted() && screen.Generation() == shown_generation_ &&
        pending_.empty()) {
      return;
    }
    shown_generation_ = screen.Generation();
    pending_ += renderer_.Frame(screen);
    g_state.last_row.store(renderer_.LastRow());
    g_state.screen_shown.store(renderer_.Painted());
    Send();
  }

  void Restore() override {
    if (renderer_.Painted()) {
      pending_ += renderer_.Clear();
    } else if (tty_) {
      pending_ += "\x1b[m\x1b[H\x1b[2J";
    }
    g_state.screen_shown.store(false);
  }

  // At the end: what is still buffered, and the terminal left with the prompt
  // below the screen. Errors are past reporting here.
  void End() {
    pending_ += renderer_.Leave();
    g_state.screen_shown.store(false);
    WriteAllRaw(fd_, pending_.data(), pending_.size());
    pending_.clear();
  }

  void SendNow(std::string_view bytes) {
    pending_ += bytes;
    Send();
  }

 private:
  void UpdateSize() {
    winsize ws{};
    if (tty_ && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      renderer_.Resize(ws.ws_col, ws.ws_row);
    } else {
      renderer_.Resize(kColumns, kRows);
    }
  }

  // Writes everything buffered; a failure is a run-time error (101).
  void Send() {
    size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd pfd{fd_, POLLOUT, 0};
        ::poll(&pfd, 1, -1);
        continue;
      }
      if (n <= 0) {
        pending_.clear();
        RunTimeError(kDiskWriteError);
      }
      done += static_cast<size_t>(n);
    }
    pending_.clear();
  }

  int fd_;
  bool tty_;
  bool utf8_;
  Renderer renderer_;
  uint64_t shown_generation_ = 0;
  std::string pending_;
};

class LinuxTerminal : public Terminal {
 public:
  LinuxTerminal(int in_fd, int out_fd)
      : sink_(out_fd, ::isatty(out_fd) == 1, LocaleIsUtf8(), TermHasBce(TermName())),
        keyboard_(in_fd, TermName(), LocaleIsUtf8()) {
    g_state.in_fd = in_fd;
    g_state.out_fd = out_fd;
    if (::isatty(in_fd) == 1 && tcgetattr(in_fd, &g_state.saved) == 0) {
      termios raw = g_state.saved;
      // Keys as they are typed, unechoed, Enter as 13; Ctrl-C stays a signal.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_lflag |= ISIG;
      raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      g_state.raw = raw;
      // A key typed before now stays in the input: TCSANOW, never TCSAFLUSH.
      if (tcsetattr(in_fd, TCSANOW, &raw) == 0) g_state.modes_set.store(true);
    }
    AddEmergencyCleanup(EmergencyGiveBack, nullptr);
    InstallSignalHandlers(StopHooks{GiveBack, TakeAgain});
    // exit() from anywhere skips the destructor; give the terminal back then too.
    static const bool at_exit = std::atexit([] {
                                  if (g_state.modes_set.load() || g_state.screen_shown.load())
                                    GiveBack();
                                }) == 0;
    (void)at_exit;
  }

  ~LinuxTerminal() override {
    sink_.End();
    if (g_state.mouse.exchange(false)) WriteAllRaw(g_state.out_fd, kMouseOff, sizeof kMouseOff - 1);
    if (g_state.modes_set.exchange(false)) tcsetattr(g_state.in_fd, TCSANOW, &g_state.saved);
    RemoveEmergencyCleanup(EmergencyGiveBack, nullptr);
  }

  ConsoleSink& sink() override { return sink_; }
  Keyboard& keyboard() override { return keyboard_; }
  void SetBeforeWait(std::function<void()> fn) override { keyboard_.SetBeforeWait(std::move(fn)); }

  void EnableMouse(std::function<void(int column, int row)> on_click) override {
    keyboard_.SetMouse(std::move(on_click));
    if (::isatty(g_state.out_fd) != 1 || g_state.mouse.exchange(true)) return;
    sink_.SendNow(kMouseOn);
  }

 private:
  static std::string TermName() {
    const char* term = std::getenv("TERM");
    return term != nullptr ? term : "";
  }

  TerminalSink sink_;
  TerminalKeyboard keyboard_;
};

}  // namespace

std::unique_ptr<Terminal> MakeTerminal(int in_fd, int out_fd) {
  return std::make_unique<LinuxTerminal>(in_fd, out_fd);
}

}  // namespace platform::linux_os
