// The terminal on a pseudo-terminal: its modes, the keyboard's waits and
// reads, and what the console sends, as a program would meet them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/linux/clock.h"
#include "platform/linux/keyboard/keyboard.h"
#include "platform/linux/screen/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/runtime.h"

namespace {

using platform::linux_os::MakeTerminal;
using platform::linux_os::Terminal;
using platform::linux_os::TerminalKeyboard;

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("TERM", "xterm-256color", 1);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 25;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
  }
  void TearDown() override {
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // The keyboard's polls, counted in `polls`.
  static void CountPolls(TerminalKeyboard& keyboard, int* polls) {
    keyboard.SetPoll([polls](pollfd* fds, nfds_t count, int timeout_ms) {
      ++*polls;
      return ::poll(fds, count, timeout_ms);
    });
  }
  void Type(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Types, and waits until the bytes are in the terminal's input (the pty
  // hands them over a moment after the write), for a look that must see them.
  void TypeAndWait(std::string_view bytes) {
    Type(bytes);
    int count = 0;
    for (int i = 0; i < 1000; ++i) {
      if (ioctl(slave_, FIONREAD, &count) == 0 && count >= static_cast<int>(bytes.size())) return;
      usleep(1000);
    }
  }
  // The terminal's input byte by byte, as the keyboard reads it while a program runs.
  bool MakeRaw() {
    termios raw{};
    if (tcgetattr(slave_, &raw) != 0) return false;
    cfmakeraw(&raw);
    return tcsetattr(slave_, TCSANOW, &raw) == 0;
  }
  // What the program sent to the terminal so far.
  std::string Shown() {
    std::string out;
    char buf[4096];
    pollfd pfd{master_, POLLIN, 0};
    while (poll(&pfd, 1, 50) > 0 && (pfd.revents & POLLIN)) {
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  std::vector<int> Keys(Terminal& t, int count) {
    std::vector<int> keys;
    for (int i = 0; i < count; ++i) keys.push_back(t.keyboard().NextKey());
    return keys;
  }

  int master_ = -1;
  int slave_ = -1;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// Whether the kernel lets this process put bytes into the pty's input (TIOCSTI).
bool CanHandBack(int slave) {
  const char c = '\n';  // a whole line, for the terminal's line mode
  if (ioctl(slave, TIOCSTI, &c) != 0) return false;
  char buf[4];
  pollfd pfd{slave, POLLIN, 0};
  if (poll(&pfd, 1, 1000) == 1) (void)!read(slave, buf, sizeof buf);
  return true;
}

TEST_F(Pty, ModesWhileRunningAndAKeyLeftUnreadGoesBack) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  ASSERT_NE(before.c_iflag & IXON, 0u) << "a pty starts with flow control on";
  const bool hand_back = CanHandBack(slave_);
  {
    auto t = MakeTerminal(slave_, slave_);
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u) << "keys without Enter, no echo";
    EXPECT_NE(now.c_lflag & ISIG, 0u) << "Ctrl-C stays a signal";
    EXPECT_EQ(now.c_iflag & ICRNL, 0u) << "Enter arrives as 13";
    EXPECT_EQ(now.c_iflag & IXON, 0u) << "no flow control";
    Type("\r\x13\x11");
    EXPECT_EQ(Keys(*t, 3), (std::vector<int>{13, 19, 17})) << "Ctrl-S and Ctrl-Q are keys";
    TypeAndWait("k\x1b[A");
    EXPECT_TRUE(t->keyboard().KeyWaiting());
    EXPECT_TRUE(t->keyboard().KeyWaiting()) << "looking takes nothing";
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave_, &after), 0);
  EXPECT_TRUE(SameModes(before, after));
  // The keys the program never took are there for the next reader, as typed,
  // where the kernel allows it; else they are gone, never garbled.
  std::string rest;
  pollfd pfd{slave_, POLLIN, 0};
  while (poll(&pfd, 1, hand_back ? 1000 : 100) == 1) {
    char buf[16];
    const ssize_t n = read(slave_, buf, sizeof buf);
    if (n <= 0) break;
    rest.append(buf, static_cast<size_t>(n));
    if (rest.size() >= 4) break;
  }
  EXPECT_EQ(rest, hand_back ? "k\x1b[A" : "");
}

// Bytes that make no key never make KeyWaiting say yes, and never stall it:
// they are read and dropped there, and the next real key comes through.
TEST_F(Pty, BytesThatMakeNoKeyAreDroppedWhereTheyAreSeen) {
  auto t = MakeTerminal(slave_, slave_);
  const std::string strays[] = {
      "\xe2\x82\xac",                    // the euro sign (AltGr-E)
      "\xe2\x9c\x93",                    // a check mark
      "\x1b[99~",                        // an unknown key
      "\x1b[I\x1b[O",                    // focus reports
      "\x1b[200~\x1b[201~",              // paste markers
      "\x1b]11;rgb:0000/0000/0000\x07",  // a colour reply
      "\x1bP1$r0m\x1b\\",                // a DCS reply
      std::string("\x1b\0", 2),          // ESC NUL
      "\x1b\xc3\xa9",                    // ESC and a character beyond ASCII
  };
  for (const std::string& stray : strays) {
    TypeAndWait(stray);
    EXPECT_FALSE(t->keyboard().KeyWaiting()) << stray;
    int count = -1;
    ASSERT_EQ(ioctl(slave_, FIONREAD, &count), 0);
    EXPECT_EQ(count, 0) << "read and dropped: " << stray;
  }
  TypeAndWait("S");
  EXPECT_TRUE(t->keyboard().KeyWaiting());
  EXPECT_EQ(t->keyboard().NextKey(), 'S');
}

// While reading is held off (a job in the background) nothing is read.
TEST_F(Pty, NothingIsReadWhileReadingIsHeldOff) {
  ASSERT_TRUE(MakeRaw());
  TerminalKeyboard keyboard(slave_, "xterm", true);
  static bool allowed;
  allowed = false;
  keyboard.SetReadingAllowed([] { return allowed; });
  TypeAndWait("x");
  EXPECT_FALSE(keyboard.KeyWaiting());
  int count = 0;
  ASSERT_EQ(ioctl(slave_, FIONREAD, &count), 0);
  EXPECT_EQ(count, 1) << "the byte stays in the terminal's input";
  allowed = true;
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.NextKey(), 'x');
}

// A pause that slept to its deadline with the input quiet answers the look
// that follows it; a key typed meanwhile is not lost, the next look has it.
TEST_F(Pty, AQuietPauseAnswersOneLookAndTheNextLookAsks) {
  ASSERT_TRUE(MakeRaw());
  TerminalKeyboard keyboard(slave_, "xterm", true);
  int polls = 0;
  CountPolls(keyboard, &polls);
  EXPECT_EQ(keyboard.WatchFd(), -1) << "input never looked at may wait already";
  EXPECT_FALSE(keyboard.KeyWaiting());
  polls = 0;
  ASSERT_EQ(keyboard.WatchFd(), slave_);
  keyboard.Watched(false);
  TypeAndWait("x");  // just after the pause's wait returned
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(polls, 0) << "the look right after a quiet pause asks nothing";
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(polls, 2) << "the next look asks: the key, and that nothing waits behind it";
  EXPECT_EQ(keyboard.NextKey(), 'x');

  ASSERT_EQ(keyboard.WatchFd(), slave_) << "the look read what waited, to the end";
  TypeAndWait("y");
  keyboard.Watched(true);  // the pause ended on the input
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.NextKey(), 'y');
}

// A program that lets many pauses go by between looks is not watched: the
// watch would cost each of those pauses more than the look's one call. Its
// look asks the terminal and finds what was typed; once it looks after every
// pause again, it is watched again.
TEST_F(Pty, AKeyboardLookedAtOnceInManyPausesIsNotWatched) {
  ASSERT_TRUE(MakeRaw());
  TerminalKeyboard keyboard(slave_, "xterm", true);
  int polls = 0;
  CountPolls(keyboard, &polls);
  EXPECT_FALSE(keyboard.KeyWaiting());
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(keyboard.WatchFd(), slave_) << "a look after every pause";
    keyboard.Watched(false);
    polls = 0;
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_EQ(polls, 0);
  }
  const int most = TerminalKeyboard::kMostPausesALook;
  for (int pause = 1; pause <= most; ++pause) {
    ASSERT_EQ(keyboard.WatchFd(), slave_) << pause;
    keyboard.Watched(false);
  }
  EXPECT_EQ(keyboard.WatchFd(), -1) << "one pause more than a look's worth";
  TypeAndWait("k");
  polls = 0;
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_GT(polls, 0) << "the look asks the terminal";
  EXPECT_EQ(keyboard.NextKey(), 'k');
  EXPECT_EQ(keyboard.WatchFd(), -1) << "the last looks were that far apart";
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.WatchFd(), slave_) << "a look after the pause again";
}

// Through the clock: a short pause watches the input, a long one does not;
// a key typed after a quiet short pause is there for the look after the
// long pause that follows it.
TEST_F(Pty, ALongPauseForgetsThatTheShortOneBeforeItWasQuiet) {
  ASSERT_TRUE(MakeRaw());
  TerminalKeyboard keyboard(slave_, "xterm", true);
  platform::linux_os::LinuxClock clock;
  clock.SetInputWatch(&keyboard);
  clock.PauseMs(1);
  TypeAndWait("z");
  clock.PauseMs(5);
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.NextKey(), 'z');
}

// A keyboard on the terminal whose input a clock's pauses watch, the SIGIO
// of its input already asked for (at the first pause).
struct WatchedKeyboard {
  explicit WatchedKeyboard(int fd) : keyboard(fd, "xterm", true) {
    clock.SetInputWatch(&keyboard);
    clock.PauseMs(1);
  }
  TerminalKeyboard keyboard;
  platform::linux_os::LinuxClock clock;
};

// Through the clock, on a terminal: every pause, however long, is one sleep
// that counts the SIGIOs the terminal sends when input arrives. A quiet pause
// answers the look after it without a call; a key typed after the last look
// is there for the look after the pause; the SIGIO of a key read before the
// pause changes nothing.
TEST_F(Pty, EveryPauseWatchesTheTerminalThroughSigio) {
  ASSERT_TRUE(MakeRaw());
  TerminalKeyboard keyboard(slave_, "xterm", true);
  int polls = 0;
  CountPolls(keyboard, &polls);
  platform::linux_os::LinuxClock clock;
  clock.SetInputWatch(&keyboard);
  EXPECT_FALSE(keyboard.KeyWaiting());
  TypeAndWait("a");  // before SIGIO is asked for: the first pause cannot know of it
  clock.PauseMs(1);
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.NextKey(), 'a');
  EXPECT_FALSE(keyboard.KeyWaiting());

  polls = 0;
  clock.PauseMs(30);
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(polls, 0) << "a quiet pause of 30 ms answers the look";

  TypeAndWait("b");  // after the look
  clock.PauseMs(30);
  EXPECT_TRUE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.NextKey(), 'b');

  EXPECT_FALSE(keyboard.KeyWaiting());
  TypeAndWait("c");
  EXPECT_TRUE(keyboard.KeyWaiting());  // read before the pause; its SIGIO waits
  EXPECT_EQ(keyboard.NextKey(), 'c');
  EXPECT_FALSE(keyboard.KeyWaiting());
  polls = 0;
  clock.PauseMs(30);
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(polls, 0) << "the SIGIO of a key read already";
}

// A key typed while the pause sleeps breaks the sleep, which goes on to the
// deadline: the pause is no shorter, and the key is there for the look after.
TEST_F(Pty, AKeyTypedDuringAPauseIsThereAfterItsWholeLength) {
  ASSERT_TRUE(MakeRaw());
  WatchedKeyboard w(slave_);
  TerminalKeyboard& keyboard = w.keyboard;
  platform::linux_os::LinuxClock& clock = w.clock;
  EXPECT_FALSE(keyboard.KeyWaiting());
  for (const char* key : {"d", "e"}) {
    std::thread typist([this, key] {
      usleep(10000);
      Type(key);
    });
    const uint64_t before = clock.NowUs();
    clock.RestartChain();  // the pause counts from here, not from the last one's end
    clock.PauseMs(40);
    const uint64_t paused = clock.NowUs() - before;
    typist.join();
    EXPECT_GE(paused, 40000u);
    ASSERT_TRUE(keyboard.KeyWaiting()) << key;
    EXPECT_EQ(keyboard.NextKey(), key[0]);
  }
}

// A key that ends a pause is there for the next look, however many pauses
// come before it (a cue's tones, each a pause, between a program's looks).
TEST_F(Pty, AKeyThatEndsAPauseOutlastsThePausesAfterIt) {
  ASSERT_TRUE(MakeRaw());
  WatchedKeyboard w(slave_);
  EXPECT_FALSE(w.keyboard.KeyWaiting());
  TypeAndWait("q");
  for (int pause = 0; pause < 3; ++pause) w.clock.PauseMs(20);
  EXPECT_TRUE(w.keyboard.KeyWaiting());
  EXPECT_EQ(w.keyboard.NextKey(), 'q');
}

// The keyboard's poll(2) on a virtual clock. Whether the input is readable
// is the kernel's answer; a wait that finds nothing ready either lets the
// typist type its next part (which comes `kGapMs` later, in a read of its
// own) or, with none left, ends at once as timed out and moves the clock on
// by its timeout. Nothing here depends on how fast the machine is.
class VirtualPoll {
 public:
  static constexpr int kGapMs = 5;
  explicit VirtualPoll(int master) : master_(master) {}

  TerminalKeyboard::PollFn Fn() {
    return
        [this](pollfd* fds, nfds_t count, int timeout_ms) { return Poll(fds, count, timeout_ms); };
  }
  // Parts the typist types one by one, each when the keyboard next waits.
  void TypeLater(std::vector<std::string> parts) { later_.assign(parts.begin(), parts.end()); }

  int64_t now_ms = 0;
  std::vector<int> timed_out;  // the timeouts of the waits that ended with nothing

 private:
  int Poll(pollfd* fds, nfds_t count, int timeout_ms) {
    const int ready = ::poll(fds, count, 0);
    if (ready != 0 || timeout_ms == 0) return ready;
    if (!later_.empty()) {
      const std::string part = later_.front();
      later_.pop_front();
      if (::write(master_, part.data(), part.size()) != static_cast<ssize_t>(part.size()))
        return -1;
      now_ms += kGapMs;
      return ::poll(fds, count, 10000);  // the kernel hands the bytes on at once
    }
    if (timeout_ms < 0) return ::poll(fds, count, 10000);  // typed before the wait
    timed_out.push_back(timeout_ms);
    now_ms += timeout_ms;
    return 0;
  }

  int master_;
  std::deque<std::string> later_;
};

TEST_F(Pty, ALoneEscapeIsAKeyAfterAWaitOfAtMost50Ms) {
  auto t = MakeTerminal(slave_, slave_);  // the terminal's modes
  TerminalKeyboard keyboard(slave_, "xterm", true);
  VirtualPoll clock(master_);
  keyboard.SetPoll(clock.Fn());
  Type("\x1b");
  EXPECT_EQ(keyboard.NextKey(), 27);
  EXPECT_EQ(clock.timed_out.size(), 1u) << "one wait for the rest of a sequence";
  EXPECT_LE(clock.now_ms, 50) << "a lone ESC waits at most 50 ms";
  EXPECT_GE(clock.now_ms, 10) << "long enough for the rest of a sequence to come";
}

TEST_F(Pty, SequencesSplitOverReadsAndAnUnknownOneSwallowed) {
  auto t = MakeTerminal(slave_, slave_);
  TerminalKeyboard keyboard(slave_, "xterm", true);
  VirtualPoll clock(master_);
  keyboard.SetPoll(clock.Fn());
  // The rest of a sequence comes a little later, in a read of its own.
  clock.TypeLater({"\x1b[1;", "2P", "\x1b", "[A"});
  std::vector<int> keys;
  for (int i = 0; i < 4; ++i) keys.push_back(keyboard.NextKey());
  EXPECT_EQ(keys, (std::vector<int>{0, 84, 0, 72}));
  EXPECT_TRUE(clock.timed_out.empty()) << "no sequence was cut by its wait";

  // An unknown sequence is swallowed whole; the key after it comes through.
  clock.TypeLater({"\x1b[99~x\x7f"});
  keys.clear();
  for (int i = 0; i < 2; ++i) keys.push_back(keyboard.NextKey());
  EXPECT_EQ(keys, (std::vector<int>{'x', 8}));
  EXPECT_FALSE(keyboard.KeyWaiting());
}

TEST_F(Pty, MouseReportsGoToTheClickHandlerNeverToTheKeys) {
  auto t = MakeTerminal(slave_, slave_);
  std::vector<std::pair<int, int>> clicks;
  t->EnableMouse([&clicks](int column, int row) { clicks.emplace_back(column, row); });
  EXPECT_NE(Shown().find("\x1b[?1006h"), std::string::npos) << "reports asked for";
  Type("\x1b[<0;10;5M\x1b[<0;10;5m");
  EXPECT_FALSE(t->keyboard().KeyWaiting());
  Type("\x1b[<0;90;5Mq");
  EXPECT_TRUE(t->keyboard().KeyWaiting());
  EXPECT_EQ(t->keyboard().NextKey(), 'q');
  EXPECT_EQ(clicks, (std::vector<std::pair<int, int>>{{10, 5}})) << "outside the screen: no click";
  t.reset();
  EXPECT_NE(Shown().find("\x1b[?1000l"), std::string::npos) << "reports off at the end";
}

TEST_F(Pty, InputAtItsEndGivesNoKey) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  ASSERT_EQ(write(pipe_fds[1], "a", 1), 1);
  close(pipe_fds[1]);
  TerminalKeyboard from_pipe(pipe_fds[0], "xterm", true);
  EXPECT_TRUE(from_pipe.KeyWaiting());
  EXPECT_EQ(from_pipe.NextKey(), 'a');
  EXPECT_FALSE(from_pipe.KeyWaiting());
  EXPECT_FALSE(from_pipe.KeyWaiting());
  EXPECT_TRUE(from_pipe.AtEnd());
  close(pipe_fds[0]);

  const int null_fd = open("/dev/null", O_RDONLY);
  TerminalKeyboard from_null(null_fd, "xterm", true);
  EXPECT_FALSE(from_null.KeyWaiting());
  EXPECT_TRUE(from_null.AtEnd());
  close(null_fd);

  TerminalKeyboard from_pty(slave_, "xterm", true);
  EXPECT_FALSE(from_pty.KeyWaiting());
  EXPECT_FALSE(from_pty.AtEnd()) << "a quiet terminal is not at its end";
  close(master_);
  master_ = -1;
  EXPECT_FALSE(from_pty.KeyWaiting());
  EXPECT_TRUE(from_pty.AtEnd()) << "hung up";
}

// Line form into a pipe: plain text in the locale's encoding, nothing else.
TEST_F(Pty, LineFormToAPipeIsPlainText) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    setenv("LC_ALL", locale, 1);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    {
      auto t = MakeTerminal(slave_, pipe_fds[1]);
      platform::Console console(t->sink());
      console.Write("Hello \xdb\x01");
      console.EndLine();
      console.Present();
      console.RestoreTextMode();
      console.Present();
    }
    close(pipe_fds[1]);
    char buf[64] = {};
    const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
    close(pipe_fds[0]);
    const std::string want =
        std::string(locale) == "C" ? "Hello #@\n" : "Hello \xe2\x96\x88\xe2\x98\xba\n";
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), want) << locale;
  }
}

// A full disk is run-time error 101; a reader gone away ends the program
// quietly (status 141), and nothing more is written.
TEST_F(Pty, AFailedWriteIsRunTimeError101AndAClosedPipeEndsQuietly) {
  // "Hello" presented on a console whose output is `out_fd`.
  auto present_hello = [this](int out_fd, const std::function<void(platform::Console&)>& then) {
    auto t = MakeTerminal(slave_, out_fd);
    platform::Console console(t->sink());
    console.Write("Hello");
    console.EndLine();
    then(console);
  };
  const int full = open("/dev/full", O_WRONLY);
  present_hello(full, [](platform::Console& console) {
    try {
      console.Present();
      ADD_FAILURE() << "no error";
    } catch (const platform::RunTimeFailure& failure) {
      EXPECT_EQ(failure.number, 101);
    }
  });
  close(full);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);
  present_hello(pipe_fds[1], [](platform::Console& console) {
    try {
      console.Present();
      ADD_FAILURE() << "no end";
    } catch (const platform::ProgramEnd& end) {
      EXPECT_EQ(end.code, platform::kBrokenPipeStatus);
    }
    console.Write("again");
    console.EndLine();
    EXPECT_NO_THROW(console.Present()) << "nothing more is tried";
  });
  close(pipe_fds[1]);
}

class Emulator {
 public:
  Emulator(int columns, int rows) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  std::string Row(int row, int columns) {
    std::string text;
    for (int c = 0; c < columns; ++c) {
      VTermScreenCell cell{};
      vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
      text += cell.chars[0] > 0 && cell.chars[0] < 128 ? static_cast<char>(cell.chars[0]) : ' ';
    }
    return text;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// A full-screen frame on the terminal, a resize that repaints it clipped, and
// the end that leaves the prompt below it.
TEST_F(Pty, FramesFollowTheTerminalsSize) {
  auto t = MakeTerminal(slave_, slave_);
  platform::Console console(t->sink());
  console.SetBackground(1);
  console.ClearScreen();
  console.MoveCursor(1, 22);
  console.Write("message on row 22");
  console.Present();
  Emulator full(80, 25);
  full.Feed(Shown());
  EXPECT_EQ(full.Row(22, 17), "message on row 22");

  console.Present();
  EXPECT_EQ(Shown(), "") << "nothing changed";

  winsize ws{};
  ws.ws_col = 60;
  ws.ws_row = 20;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  raise(SIGWINCH);
  console.Present();
  Emulator small(60, 20);
  small.Feed(Shown());
  EXPECT_EQ(small.Row(20, 32), std::string(platform::linux_os::Renderer::kTooSmall));
  EXPECT_EQ(small.Row(19, 5), "     ");

  t.reset();
  const std::string end = Shown();
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos) << "cursor shown again";
  EXPECT_NE(end.find("\x1b[m"), std::string::npos) << "colours reset";
  EXPECT_NE(end.find("\x1b[20H\r"), std::string::npos) << "prompt below the screen";
}

}  // namespace
