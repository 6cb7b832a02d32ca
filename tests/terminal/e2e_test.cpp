// The terminal end to end, with the real binaries in a real terminal (a
// private tmux server) under an interactive shell: the modes after Ctrl-C, a
// signal, a crash and a stop, a full-screen program's keys, screen and end,
// and output that goes to a pipe or a full disk instead.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/tmux_session.h"

namespace {

using kit_test::Bin;
using kit_test::Quoted;
using kit_test::Shell;
using kit_test::TmuxSession;
using kit_test::WaitUntil;

class TerminalInTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    if (!kit_test::Executable(Bin("terminal_demo"))) GTEST_SKIP() << "terminal_demo not built";
    ASSERT_TRUE(tmux.StartShell()) << tmux.Text();
  }

  std::string At(const std::string& name) const { return Quoted(tmux.Path(name)); }

  // Types a command line that notes the modes before and after it, and its status.
  void Run(const std::string& command) {
    tmux.TypeLine("stty -g >" + At("before") + "; " + command + "; echo $? >" + At("rc") +
                  "; stty -g >" + At("after"));
  }
  // Its process id, for a command that is to get a signal.
  static std::string NotingPid(const std::string& pid_file, const std::string& program) {
    return "sh -c 'echo $$ >" + pid_file + "; exec " + program + "'";
  }
  void Kill(int signal) {
    ASSERT_TRUE(WaitUntil([&] { return !tmux.File("pid").empty(); }));
    ASSERT_EQ(::kill(std::stoi(tmux.File("pid")), signal), 0);
  }

  // The command's status once it has ended (-1 if it never did).
  int Status() {
    if (!WaitUntil([&] {
          const std::string after = tmux.File("after");
          return !tmux.File("rc").empty() && !after.empty() && after.back() == '\n';
        })) {
      return -1;
    }
    return std::stoi(tmux.File("rc"));
  }
  // Ended with `status`, the terminal's modes as before and the cursor shown.
  void ExpectEnd(int status) {
    EXPECT_EQ(Status(), status) << tmux.Text();
    EXPECT_EQ(tmux.File("after"), tmux.File("before")) << "terminal modes changed";
    EXPECT_EQ(tmux.Command("display -p -t main '#{cursor_flag}'"), "1\n") << "cursor hidden";
  }
  void WaitForText(const std::string& text) {
    EXPECT_TRUE(tmux.WaitForText(text)) << "no '" << text << "' on the screen:\n" << tmux.Text();
  }
  void WaitForRow(int row, const std::string& text) {
    EXPECT_TRUE(tmux.WaitForRow(row, text)) << "row " << row << " never read '" << text << "':\n"
                                            << tmux.Text();
  }

  TmuxSession tmux;
};

// How a program is ended from outside: a key, or a signal to its process.
struct Ending {
  const char* name;
  const char* program;
  const char* ready;  // on the screen once it runs
  const char* key;    // sent with send-keys, or
  int signal;         // sent with kill
  int status;
};

void PrintTo(const Ending& e, std::ostream* os) {
  *os << e.name;
}

class Endings : public TerminalInTmux, public ::testing::WithParamInterface<Ending> {};

TEST_P(Endings, EndWithTheSignalsStatusAndTheTerminalAsItWas) {
  const Ending& e = GetParam();
  Run(e.signal ? NotingPid(At("pid"), Bin(e.program)) : Bin(e.program));
  WaitForText(e.ready);
  if (e.signal) {
    Kill(e.signal);
  } else {
    tmux.Keys(e.key);
  }
  ExpectEnd(e.status);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Endings,
    ::testing::Values(Ending{"MirrorCtrlC", "mirror", "Hello World.", "C-c", 0, 130},
                      Ending{"MirrorSigterm", "mirror", "Hello World.", "", SIGTERM, 143},
                      Ending{"FullScreenCtrlC", "terminal_demo", "Ready", "C-c", 0, 130},
                      Ending{"FullScreenSighup", "terminal_demo", "Ready", "", SIGHUP, 129}),
    [](const ::testing::TestParamInfo<Ending>& row) { return std::string(row.param.name); });

TEST_F(TerminalInTmux, TheKeyThatEndsMirrorIsLeftForTheShell) {
  Run(Bin("mirror"));
  WaitForText("Hello World.");
  tmux.Keys("x");
  ExpectEnd(0);
  WaitForText("$ x");
}

TEST_F(TerminalInTmux, FullScreenKeysScreenAndEnd) {
  Run(Bin("terminal_demo"));
  WaitForText("Ready");
  EXPECT_EQ(tmux.Command("display -p -t main '#{alternate_on}'"), "0\n")
      << "alternate screen in use";
  const kit_test::Pane pane = tmux.Cells();
  EXPECT_EQ(kit_test::PaneText(pane, 1, 1, 13), "Terminal demo");
  EXPECT_EQ(kit_test::PaneAt(pane, 1, 1).fg, 14) << "yellow";
  EXPECT_EQ(kit_test::PaneAt(pane, 1, 1).bg, 1) << "on blue";
  EXPECT_NE(tmux.Row(3).find("████ ████"), std::string::npos) << "blocks on row 3";

  const std::pair<const char*, const char*> keys[] = {
      {"F1", "0,59"},  {"S-F3", "0,86"}, {"C-F1", "0,94"}, {"M-F1", "0,104"},
      {"F10", "0,68"}, {"Up", "0,72"},   {"Home", "0,71"}, {"PageDown", "0,81"},
      {"DC", "0,83"},  {"Enter", "13"},  {"BSpace", "8"},  {"a", "97"}};
  for (const auto& [key, code] : keys) {
    tmux.Keys(key);
    WaitForRow(22, std::string("Key ") + code);
  }
  tmux.Keys("Escape");
  ExpectEnd(0);
  // The screen stays (one row up: the prompt came below it).
  WaitForRow(21, "Key 27");
  EXPECT_NE(tmux.Row(2).find("████ ████"), std::string::npos) << "screen gone";
  int prompt_row = 0;
  for (int row = 1; row <= 25; ++row) {
    if (tmux.Row(row) == "$") prompt_row = row;
  }
  EXPECT_GE(prompt_row, 24) << "prompt not below the screen:\n" << tmux.Text();
}

TEST_F(TerminalInTmux, ACrashLeavesTheTerminalAsItWas) {
  Run(Bin("terminal_demo") + " crash 2>/dev/null");
  const int status = Status();
  EXPECT_NE(status, 0) << "a crash ended with 0";
  EXPECT_NE(status, -1) << "no end";
  EXPECT_EQ(tmux.File("after"), tmux.File("before")) << "terminal modes changed by a crash";
  EXPECT_EQ(tmux.Command("display -p -t main '#{cursor_flag}'"), "1\n");
}

TEST_F(TerminalInTmux, RestoringTheTextModeClearsTheScreen) {
  Run(Bin("terminal_demo") + " restore");
  WaitForText("Ready");
  tmux.Keys("Escape");
  ExpectEnd(0);
  EXPECT_EQ(tmux.Text().find("Terminal demo"), std::string::npos) << "screen not cleared";
}

TEST_F(TerminalInTmux, ATerminalTooSmallGetsANoticeUntilItGrows) {
  tmux.Command("set -g window-size manual");
  Run(Bin("terminal_demo"));
  WaitForText("Ready");
  tmux.Command("resize-window -t main -x 60 -y 20");
  WaitForRow(20, "Terminal too small: 80x25 needed");
  tmux.Command("resize-window -t main -x 80 -y 25");
  WaitForText("Terminal demo");
  tmux.Keys("F2");
  WaitForText("Key 0,60");
  EXPECT_EQ(tmux.Text().find("too small"), std::string::npos) << "notice left after growing";
  tmux.Keys("Escape");
  ExpectEnd(0);
}

TEST_F(TerminalInTmux, AStopGivesTheModesBackAndFgTakesThemAgain) {
  tmux.TypeLine("stty -g >" + At("before"));
  ASSERT_TRUE(WaitUntil([&] { return !tmux.File("before").empty(); }));
  tmux.TypeLine(Bin("terminal_demo"));
  WaitForText("Ready");
  tmux.Keys("C-z");
  WaitForText("Stopped");
  tmux.TypeLine("stty -g >" + At("stopped"));
  ASSERT_TRUE(WaitUntil([&] { return !tmux.File("stopped").empty(); }));
  EXPECT_EQ(tmux.File("stopped"), tmux.File("before")) << "modes not given back on a stop";
  tmux.TypeLine("fg; echo $? >" + At("rc") + "; stty -g >" + At("after"));
  WaitForRow(1, "Terminal demo: keys show on row 22, ESC ends");
  tmux.Keys("F3");
  WaitForRow(22, "Key 0,61");
  tmux.Keys("Escape");
  ExpectEnd(0);
}

// Line form outside a terminal: plain text into a pipe; a full disk is run-time error 101.
TEST(LineFormOutsideATerminal, PlainTextIntoAPipeAndError101OnAFullDisk) {
  TmuxSession env;  // only for its clean settings and runtime directory
  const kit_test::ShellRun piped = Shell(env.Env() + Bin("hello") + " </dev/null");
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("Hello World."), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos) << "escape sequence in piped output";

  const std::string err = env.Path("err");
  const kit_test::ShellRun full =
      Shell(env.Env() + Bin("hello") + " </dev/null >/dev/full 2>" + Quoted(err));
  EXPECT_EQ(full.status, 101);
  const std::string message = kit_test::Slurp(err);
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  EXPECT_NE(message.find("Runtime error 101"), std::string::npos) << message;
}

}  // namespace
