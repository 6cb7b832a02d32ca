// The terminal on stdin and stdout: line-form text into the normal flow,
// full-screen frames through the renderer, keys through the decoder, and the
// modes put back on every way out.
#include "platform/linux/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/linux/clock_read.h"
#include "platform/linux/keyboard/keyboard.h"
#include "platform/linux/keyboard/vt_console.h"
#include "platform/linux/keyboard/vt_keyboard.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/screen/renderer.h"
#include "platform/linux/signals.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/multiplexer.h"
#include "platform/linux/terminal/terminfo.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

constexpr char kMouseOn[] = "\x1b[?1000h\x1b[?1006h";
constexpr char kMouseOff[] = "\x1b[?1006l\x1b[?1000l";

// What the signal handlers need to give the terminal back, and take it again.
// The modes are ours only while `held`: a job in the background leaves them
// alone, and so does every ending path then (restoring them from the
// background would change the shell's modes, and stop us with SIGTTOU).
// Shared with the console's watchdog, which gives back from it.
struct EmergencyState {
  int in_fd = -1;
  int out_fd = -1;
  bool tty_in = false;     // the input is a terminal whose modes we may set
  bool out_is_in = false;  // the output is that same terminal
  termios saved{};         // the modes as the user had them when we took the terminal
  termios ours{};          // the modes we set then
  std::atomic<bool> held{false};
  // Whether the input may be read: false while a job in the background.
  std::atomic<bool> foreground{true};
  int64_t looked_ms = 0;  // when the background last looked whether it came to the front
  std::atomic<bool> screen_shown{false};
  std::atomic<int> last_row{kRows};
  std::atomic<bool> mouse{false};     // the program asked for mouse reports
  std::atomic<bool> mouse_on{false};  // the terminal was told to send them
  std::atomic<bool> console{false};   // a virtual console read as keycodes
};
EmergencyState& g_state = SharedState<EmergencyState>();

// Whether we are not a job in the background: the keys may be read and the
// screen shown (a stop gave the terminal back; what it shows then is the
// shell's). Inline, as -Os may leave std::atomic<bool>'s own load a call
// away, in a page of code that a pass would fetch for it alone.
[[gnu::hot, gnu::flatten]] inline bool InFront() {
  return g_state.foreground.load(std::memory_order_relaxed);
}

void WriteAllRaw(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A few control sequences gathered for one write, in a signal handler too.
class ControlBytes {
 public:
  void Add(char c) {
    if (len_ < sizeof buf_) buf_[len_++] = c;
  }
  void Add(const char* text) {
    while (*text != '\0') Add(*text++);
  }
  // Nothing when there is nothing to write, or no `fd` (-1).
  void WriteTo(int fd) const {
    if (len_ > 0 && fd >= 0) WriteAllRaw(fd, buf_, len_);
  }

 private:
  char buf_[64];
  size_t len_ = 0;
};

// While one lives, SIGTTOU is blocked: a write or a change of modes from the
// background then goes through instead of stopping the program. For ending
// paths, which must never stop. Async-signal-safe.
class NoStopOnOutput {
 public:
  NoStopOnOutput() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~NoStopOnOutput() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  NoStopOnOutput(const NoStopOnOutput&) = delete;
  NoStopOnOutput& operator=(const NoStopOnOutput&) = delete;

 private:
  sigset_t old_;
};

// Whether our process group owns the terminal. A terminal that is not our
// controlling one knows no job control: always ours.
bool InForeground() {
  const pid_t group = tcgetpgrp(g_state.in_fd);
  return group < 0 || group == getpgrp();
}

// Keys as they are typed, unechoed, Enter as 13, no flow control (Ctrl-S and
// Ctrl-Q are keys); Ctrl-C, Ctrl-\ and Ctrl-Z stay signals.
termios RawModes(const termios& from) {
  termios raw = from;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_lflag |= ISIG;
  raw.c_iflag &= static_cast<tcflag_t>(~(ICRNL | IXON));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// On a virtual console read as keycodes the input is fully raw: with ISIG the
// 2 key's code would be Ctrl-C, with IXON 0x11 would be swallowed. The output
// stays as it was.
termios ConsoleModes(const termios& from) {
  termios raw = from;
  cfmakeraw(&raw);
  raw.c_oflag = from.c_oflag;
  return raw;
}

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Whether the terminal's modes are still the ones we set. Async-signal-safe.
bool StillOurModes() {
  termios now{};
  return tcgetattr(g_state.in_fd, &now) == 0 && SameModes(now, g_state.ours);
}

// The user's modes back, only where we hold the terminal; with
// `only_if_ours`, only where nobody set others since (a shell that restores
// its own when a job stops). Async-signal-safe.
void RestoreModes(bool only_if_ours = false) {
  NoStopOnOutput no_stop;
  GiveConsoleKeyboardBack();
  if (!g_state.held.exchange(false)) return;
  if (only_if_ours && !StillOurModes()) return;
  tcsetattr(g_state.in_fd, TCSANOW, &g_state.saved);
}

// Continued in the background while we still hold the terminal (stopped from
// outside, where no handler ran): the shell has it now. Its modes and keyboard
// back where they are still ours, our colours off its pen and its cursor
// shown; nothing drawn. Async-signal-safe.
void LetGoFromBackground() {
  NoStopOnOutput no_stop;
  ControlBytes out;
  if (g_state.mouse_on.exchange(false)) out.Add(kMouseOff);
  if (g_state.screen_shown.exchange(false)) out.Add("\x1b[m\x1b[?25h");
  out.WriteTo(g_state.out_fd);
  RestoreModes(true);
}

// Takes the terminal when we are in the foreground: the user's modes noted,
// ours set, mouse reports on again. At the start and on every SIGCONT; a
// continue in the foreground while we hold it sets our modes again (whoever
// stopped us may have changed them). Async-signal-safe.
void Take() {
  if (!g_state.tty_in) return;
  const bool front = InForeground();
  g_state.foreground.store(front);
  if (!front) {
    if (g_state.held.load()) LetGoFromBackground();
    return;
  }
  if (g_state.held.load()) {
    NoStopOnOutput no_stop;
    if (!StillOurModes()) tcsetattr(g_state.in_fd, TCSANOW, &g_state.ours);
    TakeConsoleKeyboardAgain();
    return;
  }
  termios now{};
  if (tcgetattr(g_state.in_fd, &now) != 0) return;
  g_state.saved = now;
  const termios raw = g_state.console.load() ? ConsoleModes(now) : RawModes(now);
  {
    NoStopOnOutput no_stop;
    // A key typed before now stays in the input: TCSANOW, never TCSAFLUSH.
    if (tcsetattr(g_state.in_fd, TCSANOW, &raw) == 0) {
      // What the kernel keeps of them (it may drop flags it does not know).
      if (tcgetattr(g_state.in_fd, &g_state.ours) != 0) g_state.ours = raw;
      g_state.held.store(true);
    }
    TakeConsoleKeyboardAgain();
  }
  if (g_state.mouse.load() && !g_state.mouse_on.exchange(true)) {
    WriteAllRaw(g_state.out_fd, kMouseOn, sizeof kMouseOn - 1);
  }
}

// Whether the keys may be read. A stopped job that `fg` or `bg` resumes
// learns where it is from SIGCONT (Take); but bash's fg sends no SIGCONT to a
// job that already runs in the background, so there we look now and then
// (every kBackgroundLookMs, not on every pass) whether we came to the front,
// and take the terminal and repaint when we did.
[[gnu::cold, gnu::noinline]] bool LookWhetherInFront() {
  const int64_t now_ms = MonotonicNs() / 1000000;
  if (now_ms - g_state.looked_ms < TerminalKeyboard::kBackgroundLookMs) return false;
  g_state.looked_ms = now_ms;
  if (!InForeground()) return false;
  // The stop and continue handlers take and give back the terminal too: not
  // while we do.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, &old);
  Take();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  RequestRepaint();
  return g_state.foreground.load();
}

[[gnu::hot]] bool ReadingAllowed() {
  return InFront() || LookWhetherInFront();
}

// Async-signal-safe: the same bytes as the renderer's Leave, built by hand,
// on `out_fd` (none: -1); then the modes. On a stop and on every ending;
// never stops on SIGTTOU.
void GiveBackTo(int out_fd, bool only_if_ours) {
  NoStopOnOutput no_stop;
  ControlBytes out;
  if (g_state.mouse_on.exchange(false)) out.Add(kMouseOff);
  if (g_state.screen_shown.exchange(false)) {
    out.Add("\x1b[m\x1b[?25h\x1b[");
    int row = g_state.last_row.load();
    char digits[8];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + row % 10);
      row /= 10;
    } while (row > 0 && n < 8);
    while (n > 0) out.Add(digits[--n]);
    out.Add("H\r\n");
  }
  out.WriteTo(out_fd);
  RestoreModes(only_if_ours);
}

void GiveBack() {
  GiveBackTo(g_state.out_fd, false);
}

// In the console's watchdog, once the program is gone or was stopped from
// outside: the same, written on the console itself (the watchdog holds no
// other descriptor of ours), the modes only where they are still ours.
void WatchdogGiveBack() {
  GiveBackTo(g_state.out_is_in ? g_state.in_fd : -1, true);
}

void EmergencyGiveBack(void*) {
  GiveBack();
}

class TerminalSink : public ConsoleSink {
 public:
  TerminalSink(int fd, bool tty, bool utf8, bool bce)
      : renderer_(utf8, bce), fd_(fd), tty_(tty), utf8_(utf8) {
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

  // A loop that pauses every millisecond presents a thousand times a second;
  // most of those find nothing new, and cost no comparison of the cells. That
  // look is all that stays with the idle pass's code; painting is elsewhere.
  [[gnu::hot]] void Present(const Screen& screen) override {
    // In the background the terminal is the shell's: nothing is written, and
    // the repaint asked for by coming to the front waits until then.
    if (!InFront()) return;
    const bool repaint = TakeRepaintRequest();
    if (!repaint && renderer_.Painted() && screen.Generation() == shown_generation_ &&
        pending_.empty()) {
      return;
    }
    Paint(screen, repaint);
  }

  void Restore() override {
    if (!InFront()) {
      renderer_.Invalidate();
    } else if (renderer_.Painted()) {
      pending_ += renderer_.Clear();
    } else if (tty_) {
      pending_ += "\x1b[m\x1b[H\x1b[2J";
    }
    g_state.screen_shown.store(false);
  }

  void Close(int rows) override {
    if (InFront()) {
      pending_ += renderer_.LeaveBelow(rows);
    } else {
      renderer_.Invalidate();
    }
    g_state.screen_shown.store(false);
    Send();
  }

  // At the end: what is still buffered, and the terminal left with the prompt
  // below the screen (from the background, as the shell has it). Errors are
  // past reporting here.
  void End() {
    if (InFront()) pending_ += renderer_.Leave();
    g_state.screen_shown.store(false);
    if (!reader_gone_) WriteAllRaw(fd_, pending_.data(), pending_.size());
    pending_.clear();
  }

  void SendNow(std::string_view bytes) {
    pending_ += bytes;
    Send();
  }

 private:
  [[gnu::noinline]] void Paint(const Screen& screen, bool repaint) {
    if (repaint) {
      UpdateSize();
      renderer_.Invalidate();
    }
    shown_generation_ = screen.Generation();
    pending_ += renderer_.Frame(screen);
    g_state.last_row.store(renderer_.LastRow());
    g_state.screen_shown.store(renderer_.Painted());
    Send();
  }

  void UpdateSize() {
    winsize ws{};
    if (tty_ && ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
      renderer_.Resize(ws.ws_col, ws.ws_row);
    } else {
      renderer_.Resize(kColumns, kRows);
    }
  }

  // Writes everything buffered; a failure is a run-time error (101), except
  // that a reader gone away (`hello | head -1`) ends the program quietly, as
  // Unix tools end, and nothing more is written.
  void Send() {
    if (reader_gone_) {
      pending_.clear();
      return;
    }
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
        if (n < 0 && errno == EPIPE) {
          reader_gone_ = true;
          EndProgram(kBrokenPipeStatus);
        }
        RunTimeError(kDiskWriteError);
      }
      done += static_cast<size_t>(n);
    }
    pending_.clear();
  }

  // What a present with nothing new reads (the generation shown, whether
  // anything waits to be sent, whether a frame was painted) comes first, in
  // one or two cache lines.
  uint64_t shown_generation_ = 0;
  std::string pending_;
  Renderer renderer_;
  int fd_;
  bool tty_;
  bool utf8_;
  bool reader_gone_ = false;
};

class LinuxTerminal : public Terminal {
 public:
  LinuxTerminal(int in_fd, int out_fd)
      : sink_(out_fd, ::isatty(out_fd) == 1, LocaleIsUtf8(), TermHasBce(TermName())),
        keyboard_(in_fd, KeyTerm(), LocaleIsUtf8()),
        mouse_allowed_(MouseAllowed()) {
    g_state.in_fd = in_fd;
    g_state.out_fd = out_fd;
    g_state.held.store(false);
    g_state.foreground.store(true);
    g_state.mouse.store(false);
    g_state.mouse_on.store(false);
    termios modes{};
    g_state.tty_in = ::isatty(in_fd) == 1 && tcgetattr(in_fd, &modes) == 0;
    struct stat in {
    }, out{};
    g_state.out_is_in = g_state.tty_in && ::fstat(in_fd, &in) == 0 && ::fstat(out_fd, &out) == 0 &&
                        S_ISCHR(out.st_mode) && in.st_rdev == out.st_rdev;
    // Started in the background (`mirror &`): the modes wait for the foreground.
    Take();
    if (g_state.tty_in) TakeConsole(in_fd);
    keys().SetReadingAllowed(ReadingAllowed);
    keys().SetMouseSwitch([this](bool on) { SwitchMouse(on); });
    AddEmergencyCleanup(EmergencyGiveBack, nullptr);
    InstallSignalHandlers(StopHooks{GiveBack, Take});
    // exit() from anywhere skips the destructor; give the terminal back then too.
    static const bool at_exit = std::atexit([] { GiveBack(); }) == 0;
    (void)at_exit;
  }

  ~LinuxTerminal() override {
    NoStopOnOutput no_stop;
    sink_.End();
    if (g_state.mouse_on.exchange(false)) {
      WriteAllRaw(g_state.out_fd, kMouseOff, sizeof kMouseOff - 1);
    }
    g_state.mouse.store(false);
    // Keys read but never taken go back for whoever reads next, where the
    // kernel lets us (TIOCSTI); else they are dropped. Before the modes
    // change, so that the line discipline takes them as the keys they were.
    std::string unread = keys().TakeUnread();
    if (g_state.held.load() && !unread.empty()) {
      // What is still in the input came after them; it goes back behind them.
      int count = 0;
      if (::ioctl(g_state.in_fd, FIONREAD, &count) == 0 && count > 0) {
        std::string rest(static_cast<size_t>(count), '\0');
        const ssize_t n = ::read(g_state.in_fd, rest.data(), rest.size());
        if (n > 0) unread.append(rest.data(), static_cast<size_t>(n));
      }
      for (char c : unread) {
        if (::ioctl(g_state.in_fd, TIOCSTI, &c) != 0) break;
      }
    }
    EndConsoleKeyboard();
    RestoreModes();
    RemoveEmergencyCleanup(EmergencyGiveBack, nullptr);
  }

  ConsoleSink& sink() override { return sink_; }
  InputWatch& keyboard() override {
    if (vt_keyboard_) return *vt_keyboard_;
    return keys();
  }
  void SetConsole(Console& console) override {
    if (vt_keyboard_) vt_keyboard_->SetConsole(&console);
    keys().SetConsole(&console);
  }

  void EnableMouse(std::function<void(int column, int row)> on_click) override {
    keys().SetMouse(std::move(on_click));
    if (!mouse_allowed_ || ::isatty(g_state.out_fd) != 1 || g_state.mouse.exchange(true)) return;
    // In the background reports wait until we take the terminal.
    if (g_state.held.load() && !g_state.mouse_on.exchange(true)) sink_.SendNow(kMouseOn);
  }

 private:
  static std::string TermName() { return EnvText("TERM"); }

  // While any mouse mode is on, GNU screen holds a lone ESC back until the
  // next key comes (ESC then F1 arrives as ESC ESC O P), also when the mode
  // was asked of a tmux inside it, which passes it on; so wherever a screen
  // is around the kit asks for none: clicks are lost, ESC works.
  static bool MouseAllowed() { return !GnuScreenAround(); }
  // Where screen is the innermost (its session name in STY whatever TERM was
  // set to since; without STY, across su or ssh, TERM still names it) the
  // keys come in screen's own forms, whatever TERM says.
  static std::string KeyTerm() {
    const std::string term = TermName();
    return !term.starts_with("screen") && InnermostMultiplexer() == Multiplexer::kGnuScreen
               ? "screen"
               : term;
  }

  void SwitchMouse(bool on) {
    if (!mouse_allowed_ || ::isatty(g_state.out_fd) != 1) return;
    g_state.mouse.store(on);
    // In the background reports wait until we take the terminal.
    if (on && g_state.held.load() && !g_state.mouse_on.exchange(true)) sink_.SendNow(kMouseOn);
    if (!on && g_state.mouse_on.exchange(false)) sink_.SendNow(kMouseOff);
  }

  // The key sequences' keyboard: the console's own where it refused keycodes.
  TerminalKeyboard& keys() { return console_keyboard_ ? *console_keyboard_ : keyboard_; }

  // On a virtual console: its keyboard as keycodes (from the start, or from
  // when we are brought to the foreground); where the console refuses, its
  // key sequences, whatever TERM says, and one line saying why.
  void TakeConsole(int in_fd) {
    Keymap keymap;
    std::string why;
    switch (
        TakeConsoleKeyboard(in_fd, ConsoleModes(g_state.saved), keymap, why, WatchdogGiveBack)) {
      case VtChoice::kTaken:
        g_state.console.store(true);
        if (g_state.held.load() && tcgetattr(in_fd, &g_state.ours) != 0) {
          g_state.ours = ConsoleModes(g_state.saved);
        }
        vt_device_ = MakeVtDevice(in_fd, ReadingAllowed);
        vt_keyboard_ = std::make_unique<VtKeyboard>(*vt_device_, keymap);
        break;
      case VtChoice::kRefused:
        why += "\n";
        WriteAllRaw(STDERR_FILENO, why.data(), why.size());
        console_keyboard_ = std::make_unique<TerminalKeyboard>(in_fd, "linux", LocaleIsUtf8());
        console_keyboard_->SetKeyStrings(ConsoleFunctionKeyStrings(in_fd));
        break;
      case VtChoice::kNoConsole:
        break;
    }
  }

  TerminalSink sink_;
  TerminalKeyboard keyboard_;
  std::unique_ptr<VtDevice> vt_device_;
  std::unique_ptr<VtKeyboard> vt_keyboard_;
  std::unique_ptr<TerminalKeyboard> console_keyboard_;
  bool mouse_allowed_;
};

}  // namespace

std::unique_ptr<Terminal> MakeTerminal(int in_fd, int out_fd) {
  return std::make_unique<LinuxTerminal>(in_fd, out_fd);
}

}  // namespace platform::linux_os
