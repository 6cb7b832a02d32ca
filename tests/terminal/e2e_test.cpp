// The terminal end to end, with the real binaries in a real terminal (a
// private tmux server) under an interactive shell: the modes after Ctrl-C, a
// signal, a crash and a stop, a full-screen program's keys, screen and end,
// and output that goes to a pipe or a full disk instead.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/common/pinboard_json.h"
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
  // What the shell writes next comes in the terminal's own colours: the
  // program reset its colours and attributes as it ended.
  void ExpectPlainPen() {
    tmux.TypeLine("echo plain-pen");
    int row = 0;
    ASSERT_TRUE(WaitUntil([&] {
      for (int r = 1; r <= 25; ++r) {
        if (tmux.Row(r) == "plain-pen") row = r;
      }
      return row > 0;
    })) << tmux.Text();
    const kit_test::Pane pane = tmux.Cells();
    for (int column = 1; column <= 9; ++column) {
      const kit_test::PaneCell& cell = kit_test::PaneAt(pane, column, row);
      EXPECT_TRUE(cell.fg == -1 && cell.bg == -1)
          << "column " << column << " in colours " << cell.fg << " on " << cell.bg;
    }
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
  ExpectPlainPen();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Endings,
    ::testing::Values(Ending{"MirrorCtrlC", "mirror", "Hello World.", "C-c", 0, 130},
                      Ending{"MirrorSigterm", "mirror", "Hello World.", "", SIGTERM, 143},
                      Ending{"FullScreenCtrlC", "terminal_demo", "Ready", "C-c", 0, 130},
                      Ending{"FullScreenCtrlBackslash", "terminal_demo", "Ready", "'C-\\'", 0, 131},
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
  ExpectPlainPen();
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

// A stop from outside (kill -STOP, which no handler sees): the shell puts
// its own modes back; fg continues the program, which sets its modes again
// and reads the keys.
TEST_F(TerminalInTmux, AStopFromOutsideThenFgTakesTheModesAgain) {
  tmux.TypeLine("stty -g >" + At("before"));
  ASSERT_TRUE(WaitUntil([&] { return !tmux.File("before").empty(); }));
  tmux.TypeLine(NotingPid(At("pid"), Bin("terminal_demo")));
  WaitForText("Ready");
  Kill(SIGSTOP);
  WaitForText("Stopped");
  tmux.TypeLine("fg; echo $? >" + At("rc") + "; stty -g >" + At("after"));
  WaitForRow(1, "Terminal demo: keys show on row 22, ESC ends");
  tmux.Keys("F3");
  WaitForRow(22, "Key 0,61");
  tmux.Keys("Escape");
  ExpectEnd(0);
}

// Job control as a user meets it in an interactive shell, on the simulated port.
class JobsInTmux : public TerminalInTmux {
 protected:
  void SetUp() override {
    TerminalInTmux::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"mirror", "pinboard", "Lumivex"}) {
      if (!kit_test::Executable(Bin(tool))) GTEST_SKIP() << Bin(tool) << " is not built";
    }
    tmux.TypeLine("stty -g >" + At("before"));
    ASSERT_TRUE(WaitUntil([&] { return !tmux.File("before").empty(); }));
  }
  // A number from `pinboard show --json` of the port at `address` (LPT1, LPT2).
  long Pins(const std::string& address, const std::string& field) {
    const std::string json =
        Shell(tmux.Env() + Bin("pinboard") + " " + address + " show --json").out;
    const std::string value = kit_test::JsonField(json, field);
    return value == "(missing)" ? -1 : std::strtol(value.c_str(), nullptr, 10);
  }
  // Whether the port keeps being read: its status reads grow.
  bool PortRead(const std::string& address) {
    const long reads = Pins(address, "status_reads");
    return WaitUntil([&] { return Pins(address, "status_reads") > reads + 20; });
  }
  // Kills job 1 as a user would; it must end at once with 143 (the shell,
  // told to report at once, says so), the terminal as before.
  void KillJobAndExpectItsEnd() {
    tmux.TypeLine("set -b; kill %1");
    EXPECT_TRUE(tmux.WaitForText("Exit 143")) << tmux.Text();
    tmux.TypeLine("stty -g >" + At("after"));
    ASSERT_TRUE(WaitUntil([&] { return !tmux.File("after").empty(); }));
    EXPECT_EQ(tmux.File("after"), tmux.File("before")) << "terminal modes changed";
    EXPECT_EQ(tmux.Command("display -p -t main '#{cursor_flag}'"), "1\n") << "cursor hidden";
  }
  bool MonitorShown() const { return tmux.Row(1).starts_with("Brindlecove Gearlab"); }
};

TEST_F(JobsInTmux, MirrorInTheBackgroundRunsAndPinboardDrivesIt) {
  tmux.TypeLine(Bin("mirror") + " &");
  WaitForText("Hello World.");
  ASSERT_TRUE(PortRead("LPT2")) << "mirror stopped in the background:\n" << tmux.Text();
  tmux.TypeLine(Bin("pinboard") + " LPT2 ground 15");
  EXPECT_TRUE(WaitUntil([&] { return (Pins("LPT2", "data") & 0x02) != 0; }))
      << "pin 3 never went high:\n"
      << tmux.Text();
  // The shell has its keys: mirror reads none in the background.
  tmux.TypeLine("echo typed >" + At("typed"));
  EXPECT_TRUE(WaitUntil([&] { return tmux.File("typed") == "typed\n"; })) << tmux.Text();
  tmux.TypeLine("jobs >" + At("jobs"));
  EXPECT_TRUE(WaitUntil([&] { return tmux.File("jobs").find("Running") != std::string::npos; }))
      << tmux.File("jobs");
  KillJobAndExpectItsEnd();
}

// With `stty tostop` the kernel stops a job that writes from the background,
// as any program; `kill %1` still ends it at once, its ending never stopped.
TEST_F(JobsInTmux, MirrorStoppedByTostopIsKilledAtOnce) {
  ::unlink(tmux.Path("before").c_str());
  tmux.TypeLine("set -b; stty tostop; stty -g >" + At("before"));
  ASSERT_TRUE(WaitUntil([&] { return !tmux.File("before").empty(); }));
  tmux.TypeLine(Bin("mirror") + " &");
  WaitForText("Stopped");
  KillJobAndExpectItsEnd();
}

TEST_F(JobsInTmux, LumivexStoppedThenKilledEndsAtOnceWithTheModesAsBefore) {
  tmux.TypeLine(Bin("Lumivex"));
  ASSERT_TRUE(WaitUntil([&] { return MonitorShown(); })) << tmux.Text();
  tmux.Keys("C-z");
  WaitForText("Stopped");
  KillJobAndExpectItsEnd();
}

TEST_F(JobsInTmux, LumivexInTheBackgroundAfterAStopRunsOnAndFgRepaintsIt) {
  tmux.TypeLine(Bin("Lumivex"));
  ASSERT_TRUE(WaitUntil([&] { return MonitorShown(); })) << tmux.Text();
  tmux.Keys("F1");
  ASSERT_TRUE(WaitUntil([&] { return Pins("LPT1", "data") == 0x80; }));
  tmux.Keys("C-z");
  WaitForText("Stopped");
  tmux.TypeLine("clear; bg");
  EXPECT_TRUE(PortRead("LPT1")) << "not running after bg:\n" << tmux.Text();
  tmux.TypeLine("stty -g >" + At("bg"));
  ASSERT_TRUE(WaitUntil([&] { return !tmux.File("bg").empty(); }));
  EXPECT_EQ(tmux.File("bg"), tmux.File("before")) << "modes changed from the background";
  tmux.TypeLine("fg; echo $? >" + At("rc") + "; stty -g >" + At("after"));
  EXPECT_TRUE(WaitUntil([&] { return MonitorShown() && tmux.Row(22) == "Turned ON  Bit 7"; }))
      << "no repaint after fg:\n"
      << tmux.Text();
  tmux.Keys("S");
  EXPECT_TRUE(WaitUntil([&] { return Pins("LPT1", "data") == 0xFF; })) << "keys read again";
  tmux.Keys("Escape");
  ExpectEnd(0);
}

// A run-time error line comes below the program's own lines, in the order
// written: on a terminal, and into a pipe.
TEST_F(TerminalInTmux, ARunTimeErrorLineComesBelowTheProgramsLines) {
  if (!kit_test::Executable(Bin("switchfind"))) GTEST_SKIP() << "switchfind not built";
  // The line file is a planted link: switchfind cannot re-create it.
  Shell("mkdir -p " + At("drive-d") + " && ln -s " + At("elsewhere") + " " +
        At("drive-d/oneline.txt"));
  const std::string rewrite = "**ERROR**  Cannot ReWrite Linefile d:\\oneline.txt";
  const std::string error = "Runtime error 105: file not open for output";

  Run(Bin("switchfind"));
  EXPECT_EQ(Status(), 105) << tmux.Text();
  const std::string screen = tmux.Text();
  const size_t at_rewrite = screen.find(rewrite + "\n");
  EXPECT_NE(at_rewrite, std::string::npos) << screen;
  EXPECT_NE(screen.find("\n" + error + "\n"), std::string::npos) << "a line of its own:\n"
                                                                 << screen;
  EXPECT_LT(at_rewrite, screen.find(error)) << screen;
  EXPECT_EQ(tmux.File("after"), tmux.File("before"));

  const kit_test::ShellRun piped =
      Shell("cd " + At("") + " && " + tmux.Env() + Bin("switchfind") + " </dev/null 2>&1");
  EXPECT_EQ(piped.status, 105);
  const size_t piped_rewrite = piped.out.find(rewrite);
  ASSERT_NE(piped_rewrite, std::string::npos) << piped.out;
  const size_t piped_error = piped.out.find(error);
  EXPECT_LT(piped_rewrite, piped_error) << piped.out;
  EXPECT_NE(piped.out.find("\n" + error), std::string::npos) << "a line of its own:\n" << piped.out;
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
