// Lumivex and pinboard as a user runs them: in a terminal (a private tmux
// server), on the simulated port, keys sent with `tmux send-keys`.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>

#include "tests/common/pinboard_json.h"
#include "tests/common/tmux_session.h"

namespace lumivex_test {
namespace {

using kit_test::Bin;
using kit_test::Executable;
using kit_test::Pane;
using kit_test::PaneAt;
using kit_test::PaneCell;
using kit_test::PaneText;
using kit_test::Quoted;
using kit_test::Shell;

// Pane cells hold text, so the block is compared as a UTF-8 string; the in-memory tests compare
// the same cell with character code 219.
constexpr const char* kBlock = "\u2588";
// Colours count in the PC's text-mode order, where blue is 1 and red is 4; ANSI numbers those two
// the other way round.
constexpr int kLightRed = 12, kDarkGrey = 8, kRed = 4, kYellow = 14, kBlue = 1;

// Panels are 8 cells wide and start 10 columns apart: bit 7 gives 10 * 1 - 9 = 1, bit 4 gives 31,
// bit 0 gives 71.
int PanelColumn(int bit) {
  return 10 * (8 - bit) - 9;
}

// A panel's look: "lit", "dark" or "?", from a block cell and the bit-number cell.
std::string PanelLook(const Pane& pane, int row, int bit) {
  // The sample is the right end of the panel's second row, which neither the bit number (top left)
  // nor a pin label (bottom row) can cover. PaneAt takes the column first, PaneText the row first.
  const PaneCell& block = PaneAt(pane, PanelColumn(bit) + 7, row + 1);
  const PaneCell& label = PaneAt(pane, PanelColumn(bit), row);
  if (block.ch != kBlock || label.ch != std::to_string(bit) || label.fg != kYellow) return "?";
  // Block and label colours must agree, so a panel caught half drawn gives "?" and a waiting test
  // looks again.
  if (block.fg == kLightRed && label.bg == kRed) return "lit";
  if (block.fg == kDarkGrey && label.bg == 0) return "dark";
  return "?";
}

// Bit 7 comes first, so the string reads like the data register in binary: 0x90 shows as
// "10010000".
std::string OutputPanels(const Pane& pane) {
  std::string bits;
  for (int bit = 7; bit >= 0; --bit) {
    const std::string look = PanelLook(pane, 9, bit);
    bits += look == "lit" ? '1' : look == "dark" ? '0' : '?';
  }
  return bits;
}

// The longest messages, such as "Turned OFF Bit 7", fill all 16 cells; shorter ones are compared
// with their trailing blanks, which proves that the older message was covered.
std::string Message(const Pane& pane) {
  return PaneText(pane, 22, 1, 16);
}

// The help screen's first row starts with asterisks, so this also tells the two screens apart.
bool HeaderShown(const Pane& pane) {
  return PaneText(pane, 1, 1, 19) == "Brindlecove Gearlab";
}

// Each test gets its own tmux session in `run`. Commands to pinboard are prefixed with run.Env(),
// so that they reach the port this session's program uses.
class LumivexInTmux : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests need no check of their own for
  // tmux or the programs.
  void SetUp() override {
    if (!kit_test::TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
    for (const char* tool : {"Lumivex", "pinboard"}) {
      if (!Executable(Bin(tool))) GTEST_SKIP() << Bin(tool) << " is not built";
    }
  }

  // Starts Lumivex and waits for its monitor screen.
  void StartLumivex() {
    // A failed ASSERT returns from this helper only, not from the test, so callers check
    // HasFatalFailure() before they go on.
    ASSERT_TRUE(run.Start(Bin("Lumivex"))) << "tmux did not start";
    ASSERT_TRUE(run.WaitFor(HeaderShown))
        << "no monitor screen; the pane shows: " << PaneText(run.last(), 1, 1, 80);
  }

  // A number from `pinboard show --json`.
  long Port(const std::string& field) {
    const std::string value =
        kit_test::JsonField(Shell(run.Env() + Bin("pinboard") + " show --json").out, field);
    // -1 is no register value and no count, so a missing field cannot pass for a port that reads
    // 0.
    if (value == "(missing)") return -1;
    return std::strtol(value.c_str(), nullptr, 10);
  }

  // Sends the keys and waits until the pane satisfies `done`.
  bool Press(const std::string& keys, const std::function<bool(const Pane&)>& done,
             int timeout_ms = 8000) {
    // `done` should not hold before the key is sent: the wait could then succeed on the old screen
    // and prove nothing about the key.
    run.Keys(keys);
    return run.WaitFor(done, timeout_ms);
  }

  // GoogleTest builds a new fixture object for every test, so no session or port state carries
  // over.
  kit_test::TmuxSession run;
};

// Each step waits for the message and the panels together, then asks pinboard for the register, so
// screen and port are checked against each other. The steps build on one another and must stay in
// order.
TEST_F(LumivexInTmux, KeysSetResetAndShowPinsOnScreenAndPort) {
  StartLumivex();
  if (HasFatalFailure()) return;
  EXPECT_EQ(OutputPanels(run.last()), "00000000");
  EXPECT_EQ(PaneAt(run.last(), 1, 1).fg, kYellow);
  EXPECT_EQ(PaneAt(run.last(), 1, 1).bg, kBlue);
  // Index 53 of a text that starts at column 2 is column 55; the 23 characters from there reach
  // the end of the title at column 77.
  EXPECT_EQ(PaneText(run.last(), 24, 2, 76).substr(53), "   Port Address = X0378");
  EXPECT_EQ(PaneAt(run.last(), 8, 13).bg, kBlue) << "a block stands on the panel's blue";

  // Function keys run from left to right like the panels: key n works on bit 8 - n, so F1 is bit 7
  // and F8 is bit 0.
  EXPECT_TRUE(Press("F1", [](const Pane& p) {
    return Message(p) == "Turned ON  Bit 7" && OutputPanels(p) == "10000000";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0x80);

  // M- is tmux's prefix for Alt, S- for Shift and C- for Ctrl.
  EXPECT_TRUE(Press("M-F1", [](const Pane& p) {
    return Message(p) == "Turned OFF Bit 7" && OutputPanels(p) == "00000000";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0x00);

  EXPECT_TRUE(Press("S", [](const Pane& p) {
    return Message(p) == "SET             " && OutputPanels(p) == "11111111";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0xFF);

  EXPECT_TRUE(Press("R", [](const Pane& p) {
    return Message(p) == "RESET           " && OutputPanels(p) == "00000000";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0x00);

  // Row 13 is the bottom of the output panels and row 20 that of the input panels; bit 7 is pin 9
  // there and pin 17 here. The note's text starts at column 31, after ten blanks.
  EXPECT_TRUE(Press("P", [](const Pane& p) {
    return PaneText(p, 13, 1, 5) == "Pin 9" && PaneText(p, 20, 1, 6) == "Pin 17" &&
           PaneText(p, 15, 31, 5) == "(NOTE";
  }));
  EXPECT_EQ(Message(run.last()), "RESET           ") << "P writes no message";

  // The pin is grounded from another process and no key is sent, so the panel can light only
  // because the monitor reads the port by itself.
  Shell(run.Env() + Bin("pinboard") + " ground 17");
  EXPECT_TRUE(run.WaitFor([](const Pane& p) { return PanelLook(p, 16, 7) == "lit"; }))
      << "grounding pin 17 lights the leftmost input panel";
  EXPECT_EQ(PanelLook(run.last(), 16, 6), "dark");

  // After the reset F8 lights bit 0 alone, which leaves 0x01 in the register for the check after
  // the exit.
  EXPECT_TRUE(Press("F8", [](const Pane& p) { return OutputPanels(p) == "00000001"; }));
  // The inner quotes are for the shell, to which a bare ? is a file name pattern.
  EXPECT_TRUE(Press("'?'", [](const Pane& p) {
    return PaneText(p, 1, 1, 30) == "********** Lumivex HELP SCREEN";
  }));
  EXPECT_EQ(PaneText(run.last(), 24, 1, 13), "computer has!");

  // One Escape is enough: the help screen closes on it without consuming it, and the monitor's
  // next pass takes it as the command to quit.
  run.Keys("Escape");
  EXPECT_EQ(run.ExitStatus(), 0) << "ESC leaves the help screen and ends Lumivex";
  EXPECT_EQ(Port("data"), 0x01) << "the outputs keep their last state";
  EXPECT_EQ(run.File("stty.after"), run.File("stty.before")) << "terminal modes as before";
  // Two empty files would also compare equal, so the check above counts only if something was
  // recorded.
  EXPECT_FALSE(run.File("stty.before").empty());
}

TEST_F(LumivexInTmux, ShiftF3BlinksBit5FastAndLeavesItOff) {
  StartLumivex();
  if (HasFatalFailure()) return;
  // The count is taken as a difference because start-up writes the register too.
  const long writes = Port("data_writes");
  EXPECT_TRUE(Press("S-F3", [](const Pane& p) { return Message(p) == "Fast Blink Bit 5"; }));
  // The fast blink lasts about 4 seconds, so this wait gets a longer limit than the default of
  // Press.
  EXPECT_TRUE(run.WaitFor(
      [](const Pane& p) {
        return Message(p) == "   ...Done      " && OutputPanels(p) == "00000000";
      },
      15000))
      << Message(run.last()) << " " << OutputPanels(run.last());
  EXPECT_EQ(Port("data"), 0x00);
  // Each cycle writes the bit on and then off, 20 * 2 = 40; a redraw that wrote the port would
  // raise the count.
  EXPECT_EQ(Port("data_writes") - writes, 40) << "20 cycles on and off";
}

TEST_F(LumivexInTmux, CtrlF1BlinksBit7SlowlyAndLeavesItOff) {
  StartLumivex();
  if (HasFatalFailure()) return;
  // With all outputs lit first, the blink must leave bit 7 off and the other seven untouched: 0xFF
  // without 0x80 is 0x7F.
  EXPECT_TRUE(Press("S", [](const Pane& p) { return OutputPanels(p) == "11111111"; }));
  const long writes = Port("data_writes");
  EXPECT_TRUE(Press("C-F1", [](const Pane& p) { return Message(p) == "Slow Blink Bit 7"; }));
  // "...Done" shows a moment before the redraw that follows it.
  EXPECT_TRUE(run.WaitFor(
      [](const Pane& p) {
        return Message(p) == "   ...Done      " && OutputPanels(p) == "01111111";
      },
      15000))
      << Message(run.last()) << " " << OutputPanels(run.last());
  EXPECT_EQ(Port("data"), 0x7F);
  // The slow blink has 5 cycles of two writes each.
  EXPECT_EQ(Port("data_writes") - writes, 10) << "5 cycles on and off";
}

TEST_F(LumivexInTmux, CtrlCEndsWith130AndLeavesTheTerminalAsItWas) {
  StartLumivex();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Press("F2", [](const Pane& p) { return OutputPanels(p) == "01000000"; }));
  run.Keys("C-c");
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(run.ExitStatus(), 130);
  EXPECT_EQ(run.File("stty.after"), run.File("stty.before"));
  EXPECT_EQ(Port("data"), 0x40) << "the outputs keep their last level";
}

// Keys and bytes that are no command, as users' terminals send them, under
// TERM=screen: each is read and dropped while the monitor goes on reading the
// port on every pass, and none writes the port or quits. Ctrl-S first: flow
// control is off, so the S after it still sets all outputs.
TEST_F(LumivexInTmux, CtrlSAndBytesThatMakeNoCommandLeaveItReadingThePort) {
  // Started by hand rather than with StartLumivex(), because TERM has to be set in front of the
  // command.
  ASSERT_TRUE(run.Start("TERM=screen " + Bin("Lumivex")));
  ASSERT_TRUE(run.WaitFor(HeaderShown)) << PaneText(run.last(), 1, 1, 80);
  run.Keys("C-s");
  EXPECT_TRUE(Press("S", [](const Pane& p) { return OutputPanels(p) == "11111111"; }))
      << "Ctrl-S froze the terminal";
  // Exactly one of `keys` and `bytes` is set and the other is null; the loop below picks the way
  // of sending by that.
  struct Stray {
    const char* what;
    const char* keys;   // tmux key names, or
    const char* bytes;  // bytes as a terminal sends them
  };
  // Several sequences contain command letters: the DCS reply has a P and an r, which would show
  // the pins and reset the outputs if the sequence were not dropped as a whole.
  const Stray strays[] = {
      {"Ctrl-Q", "C-q", nullptr},
      {"F11 inside screen", "F11", nullptr},
      {"F12 inside screen", "F12", nullptr},
      {"Shift-F11", "S-F11", nullptr},
      {"Ctrl-F12", "C-F12", nullptr},
      {"Alt-F11", "M-F11", nullptr},
      {"the euro sign", nullptr, "\xe2\x82\xac"},
      {"a check mark", nullptr, "\xe2\x9c\x93"},
      {"an unknown CSI number", nullptr, "\x1b[99~"},
      {"a focus report", nullptr, "\x1b[I"},
      {"paste markers", nullptr, "\x1b[200~\x1b[201~"},
      {"a colour reply (its r would reset)", nullptr, "\x1b]11;rgb:0/0/0\x07"},
      {"a DCS reply", nullptr, "\x1bP1$r0m\x1b\\"},
      {"ESC Enter", "Escape Enter", nullptr},
      {"ESC Tab", "Escape Tab", nullptr},
      {"ESC Backspace", "Escape BSpace", nullptr},
      {"ESC NUL", "Escape C-Space", nullptr},
      {"ESC and a character beyond ASCII", nullptr, "\x1b\xc3\xa9"},
      {"Ctrl-Alt-G as ESC and BEL", nullptr, "\x1b\x07"},
  };
  for (const Stray& stray : strays) {
    // Both counts are taken afresh before each stray, so a failure names the one that caused it.
    const long writes = Port("data_writes");
    const long reads = Port("status_reads");
    // With -l tmux sends the characters literally instead of looking them up as key names.
    run.Keys(stray.keys != nullptr ? stray.keys : "-l " + Quoted(stray.bytes));
    // Waiting for 200 further reads gives the stray time to be handled before the checks below,
    // and fails if the program is stuck waiting for the rest of a sequence.
    EXPECT_TRUE(kit_test::WaitUntil([&] { return Port("status_reads") > reads + 200; }))
        << stray.what << ": the port is no longer read";
    EXPECT_EQ(Port("data_writes"), writes) << stray.what << " wrote the port";
    // The outputs are all on from the S above, so a leaked r would show here as 0x00.
    EXPECT_EQ(Port("data"), 0xFF) << stray.what;
    // A timeout of 0 looks without waiting; -1 means that the program is still running.
    EXPECT_EQ(run.ExitStatus(0), -1) << stray.what << " ended Lumivex";
  }
  // An ordinary command still works after all the strays, so none of them left a half-read
  // sequence behind.
  EXPECT_TRUE(Press("R", [](const Pane& p) { return OutputPanels(p) == "00000000"; }));
  run.Keys("Escape");
  EXPECT_EQ(run.ExitStatus(), 0);
}

TEST_F(LumivexInTmux, PinboardWatchShowsAProgramsOutputsAndItsKeysGroundPins) {
  ASSERT_TRUE(run.Start(Bin("pinboard") + " watch"));
  ASSERT_TRUE(run.WaitFor([](const Pane& p) {
    return PaneText(p, 1, 1, 80).find("pinboard watch") != std::string::npos;
  }));
  // Another program grounds pin 15: its switch shows it.
  Shell(run.Env() + Bin("pinboard") + " ground 15");
  EXPECT_TRUE(run.WaitFor([](const Pane& p) { return PaneText(p, 14, 30, 6) == " GND  "; }))
      << "pin 15's switch is the fourth from the left";
  run.Keys("7");
  EXPECT_TRUE(run.WaitFor([](const Pane& p) { return PaneText(p, 14, 14, 6) == " GND  "; }))
      << "key 7 grounds pin 17";
  // Pin n is bit n - 10: pin 17 gives 0x80 and pin 15 gives 0x20, together 0xA0.
  EXPECT_EQ(Port("grounded"), 0xA0);
  // A mouse report as an xterm sends it (SGR form) for a click on pin 16's switch.
  run.Keys("-l " + Quoted("\x1b[<0;24;14M\x1b[<0;24;14m"));
  EXPECT_TRUE(run.WaitFor([](const Pane& p) { return PaneText(p, 14, 22, 6) == " GND  "; }))
      << "a click grounds pin 16";
  // Pin 16 adds 0x40 to 0xA0.
  EXPECT_EQ(Port("grounded"), 0xE0);
  run.Keys("f");
  EXPECT_TRUE(run.WaitFor([](const Pane& p) { return PaneText(p, 19, 11, 5) == " on  "; }));
  // Port() turns a field into a number, so this boolean is looked for in the raw JSON.
  EXPECT_NE(Shell(run.Env() + Bin("pinboard") + " show --json").out.find("\"float\":true"),
            std::string::npos);
  run.Keys("q");
  EXPECT_EQ(run.ExitStatus(), 0);
  EXPECT_EQ(run.File("stty.after"), run.File("stty.before"));
}

// 80 by 24, most emulators' default: the screens leave row 25 blank, so the
// monitor's title row, the help screen's last line and pinboard watch's
// bottom all show, with no note on the size.
TEST_F(LumivexInTmux, EightyByTwentyFourShowsEveryScreenWhole) {
  // The fixture's own session is not started here; this test needs panes of a fixed size.
  kit_test::TmuxSession small(80, 24);
  // The note may stand in any row, so all 24 are searched. The waits below call this on the same
  // pane as their other conditions, so both hold at one moment.
  auto no_note = [](const Pane& p) {
    for (int row = 1; row <= 24; ++row) {
      if (PaneText(p, row, 1, 80).find("too small") != std::string::npos) return false;
    }
    return true;
  };
  ASSERT_TRUE(small.Start(Bin("Lumivex")));
  ASSERT_TRUE(small.WaitFor([&](const Pane& p) { return HeaderShown(p) && no_note(p); }))
      << "the pane shows: " << PaneText(small.last(), 1, 1, 80) << " / "
      << PaneText(small.last(), 24, 1, 80);
  EXPECT_NE(PaneText(small.last(), 24, 1, 80).find("Port Address = X0378"), std::string::npos)
      << "the title row, row 24: " << PaneText(small.last(), 24, 1, 80);
  small.Keys("'?'");
  EXPECT_TRUE(small.WaitFor([&](const Pane& p) {
    return PaneText(p, 1, 1, 30) == "********** Lumivex HELP SCREEN" &&
           PaneText(p, 24, 1, 13) == "computer has!" && no_note(p);
  })) << "row 24: "
      << PaneText(small.last(), 24, 1, 80);
  small.Keys("Escape");
  EXPECT_EQ(small.ExitStatus(), 0);

  // A second session, so that pinboard starts in a fresh pane of the same size.
  kit_test::TmuxSession board(80, 24);
  ASSERT_TRUE(board.Start(Bin("pinboard") + " watch"));
  EXPECT_TRUE(board.WaitFor([&](const Pane& p) {
    return PaneText(p, 23, 1, 80).find("a click on a switch") != std::string::npos && no_note(p);
  })) << "row 23: "
      << PaneText(board.last(), 23, 1, 80);
  board.Keys("q");
  EXPECT_EQ(board.ExitStatus(), 0);
}

// A left click on a cell and its release, as an xterm reports them (SGR form),
// sent as bytes.
void Click(kit_test::TmuxSession& run, int column, int row) {
  // Mouse reports give the column first and count from 1, as PaneAt does.
  const std::string at = std::to_string(column) + ";" + std::to_string(row);
  const std::string report = "\x1b[<0;" + at + "M\x1b[<0;" + at + "m";
  std::string hex;
  // Unsigned, because a negative char would print as eight hex digits; the buffer holds two
  // digits, a blank and the final NUL.
  for (unsigned char c : report) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02x ", c);
    hex += byte;
  }
  // With -H tmux takes each word as a byte in hex, so ESC and the semicolons pass through the
  // shell unharmed: a report starts 1b 5b 3c 30 3b.
  run.Keys("-H " + hex);
}

// Whether the program asked the terminal for mouse reports: "on" (button
// presses in SGR form), "off", else what tmux says.
std::string MouseReporting(const kit_test::TmuxSession& run) {
  // The first flag stands for reports of button presses, the second for their SGR form; a mix such
  // as "10" is returned as it is and shows up in the failure.
  std::string flags = run.Command("display -p -t main '#{mouse_standard_flag}#{mouse_sgr_flag}'");
  while (!flags.empty() && flags.back() == '\n') flags.pop_back();
  if (flags == "11") return "on";
  if (flags == "00") return "off";
  return flags;
}

TEST_F(LumivexInTmux, AClickOnAnOutputPanelTogglesItsBitWithItsMessage) {
  StartLumivex();
  if (HasFatalFailure()) return;
  EXPECT_EQ(MouseReporting(run), "on");
  // Bit 7's panel covers columns 1 to 8 and rows 9 to 13; this click is inside it, later ones are
  // on edges.
  Click(run, 3, 10);  // bit 7's panel
  EXPECT_TRUE(run.WaitFor([](const Pane& p) {
    return Message(p) == "Turned ON  Bit 7" && OutputPanels(p) == "10000000";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0x80);
  Click(run, 38, 13);  // bit 4's panel
  EXPECT_TRUE(run.WaitFor([](const Pane& p) {
    return Message(p) == "Turned ON  Bit 4" && OutputPanels(p) == "10010000";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0x90);
  // This click has no check of its own: had it changed an output, the panels and the register
  // after the next click would differ.
  Click(run, 1, 17);  // an input panel: nothing
  Click(run, 8, 9);   // bit 7's panel again: off
  EXPECT_TRUE(run.WaitFor([](const Pane& p) {
    return Message(p) == "Turned OFF Bit 7" && OutputPanels(p) == "00010000";
  })) << Message(run.last());
  EXPECT_EQ(Port("data"), 0x10);

  run.Keys("'?'");
  EXPECT_TRUE(run.WaitForText("HELP SCREEN"));
  // Polled, because tmux may show the new screen before it has the new mouse mode.
  EXPECT_TRUE(kit_test::WaitUntil([&] { return MouseReporting(run) == "off"; }))
      << "reporting stays off while the help screen shows";
  run.Keys("x");
  EXPECT_TRUE(run.WaitFor(HeaderShown));
  EXPECT_TRUE(kit_test::WaitUntil([&] { return MouseReporting(run) == "on"; }));

  run.Keys("Escape");
  EXPECT_EQ(run.ExitStatus(), 0);
  EXPECT_EQ(MouseReporting(run), "off") << "after ESC";
}

TEST_F(LumivexInTmux, MouseReportingIsOffAfterSigterm) {
  // The shell writes its own process number and then exec replaces it with Lumivex, which keeps
  // that number; the signal below therefore reaches Lumivex itself and not a parent shell.
  ASSERT_TRUE(run.Start(
      "sh -c " + Quoted("echo $$ > " + Quoted(run.Path("pid")) + "; exec " + Bin("Lumivex"))));
  ASSERT_TRUE(run.WaitFor(HeaderShown));
  EXPECT_EQ(MouseReporting(run), "on");
  const long pid = std::strtol(run.File("pid").c_str(), nullptr, 10);
  // A missing or empty file gives 0, and kill() with 0 would signal the test's own process group,
  // with -1 nearly every process of the user.
  ASSERT_GT(pid, 1);
  ::kill(static_cast<pid_t>(pid), SIGTERM);
  // 143 is 128 plus 15, the number of SIGTERM.
  EXPECT_EQ(run.ExitStatus(), 143);
  EXPECT_EQ(MouseReporting(run), "off") << "after SIGTERM";
  EXPECT_EQ(run.File("stty.after"), run.File("stty.before"));
}

}  // namespace
}  // namespace lumivex_test
