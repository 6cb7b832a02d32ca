/*
 * Runs the whole monitor program on the fake platform in virtual time and checks its screen cells,
 * its port accesses and the keys it leaves unread. A test first schedules keys, clicks, grounded
 * pins and snapshots at absolute milliseconds, counted from the loop's start, and then calls
 * RunUntil, which carries them out as the virtual clock reaches them. Reaching the time limit is
 * the normal stop for a program that is still running, and the screen is then read as it stands. A
 * run that ends has cleared its screen, so such tests use snapshots. A pass of the loop draws,
 * then takes one key, and passes are 1 ms apart, so a key's effect is visible a pass later.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumivex_session.h"

namespace lumivex_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 78 characters, columns 1 to 78 of row 1. Its first letter is the cell that MarkAt overwrites and
// Redrawn looks at.
constexpr const char* kHeader =
    "Brindlecove Gearlab:   \"Lumivex\"      CONTROLS AND MONITORS PARALLEL PORT BITS";
// 76 characters from column 2, so the last digit of the address falls on column 77.
constexpr const char* kTitle =
    "Lumivex  V:1.040 [01/30/05:  ] parallel-port kit 2026   Port Address = X0378";
// Ten blanks and 44 characters make 54 cells, columns 21 to 74 of row 15, right after the
// section's heading.
constexpr const char* kInputNote = "          (NOTE: BIT IS ON WHEN INPUT PIN IS GROUNDED)";
// Thirty blanks and 34 characters make 64 cells of row 21; with the pins hidden the same cells are
// written as blanks.
constexpr const char* kGroundNote =
    "                              (NOTE: PINS 18 thru 25 ARE GROUND)";

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

// ---------------------------------------------------------------- the screen

TEST(MonitorScreen, FirstDrawWithEverythingOff) {
  Session s;
  // Ten milliseconds are several passes, enough for the first draw, and no key is scheduled that
  // could change it.
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 10), "virtual time limit passed");
  const Screen& screen = s.screen();

  EXPECT_EQ(s.Row(1, 1, 78), kHeader);
  EXPECT_EQ(s.Row(3, 1, 74),
            "      F1 to F8   SETs      Bits 7..0       \"ESC\" TO QUIT                  ");
  EXPECT_EQ(s.Row(4, 1, 74),
            "  ALT-F1 to F8 RESETs      Bits 7..0       \"?\" HELP                       ");
  EXPECT_EQ(s.Row(5, 1, 74),
            "SHIFT-F1 to F8 Fast Blinks Bits 7..0       \"R\" RESETS, \"S\" SETS ALL BITS  ");
  EXPECT_EQ(s.Row(6, 1, 74),
            " CTRL-F1 to F8 Slow Blinks Bits 7..0       \"P\" SHOWS/HIDES PIN INFORMATION");
  for (int row = 3; row <= 6; ++row) {
    // The four lines must align: the bit range starts at column 28 and the quoted key at column 44
    // in each.
    EXPECT_EQ(s.Row(row, 28, 9), "Bits 7..0") << "row " << row;
    EXPECT_EQ(s.Row(row, 44, 1), "\"") << "row " << row;
  }
  EXPECT_EQ(s.Row(8, 1, 21), "O U T P U T  B I T S ");
  // The heading takes 20 cells; the 54 blanks after it are the place of the hidden input note.
  EXPECT_EQ(s.Row(15, 1, 74), "I N P U T  B I T S  " + Blanks(54));
  EXPECT_EQ(s.Row(21, 1, 64), Blanks(64));
  EXPECT_EQ(s.Row(24, 2, 76), kTitle);
  EXPECT_EQ(s.Row(24, 77, 1), "8") << "the title ends at column 77";
  for (int row : {1, 3, 4, 5, 6, 8, 15, 21, 24}) {
    // Row 24 starts at column 2 and is checked over its whole width; of the other rows the first
    // 21 cells, the width of the shortest heading, are enough.
    EXPECT_TRUE(YellowOnBlue(screen, row, row == 24 ? 2 : 1, row == 24 ? 76 : 21)) << row;
  }

  EXPECT_EQ(Panels(screen, kOutputPanelRow), "00000000");
  EXPECT_EQ(Panels(screen, kInputPanelRow), "00000000");
  EXPECT_EQ(screen.At(71, kOutputPanelRow).ch, '0');
  EXPECT_EQ(screen.At(78, kOutputPanelRow + 4).ch, kBlock) << "bit 0's panel ends at column 78";
  // Pin labels stay hidden until P is pressed, so the bottom row is all blocks.
  EXPECT_EQ(PinLabel(screen, kOutputPanelRow, 7), "");

  // The draw must leave the cursor and colours like this, because the next message is written at
  // the cursor in the colours then in force.
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), kMessageRow);
  EXPECT_EQ(screen.Foreground(), kYellow);
  EXPECT_EQ(screen.Background(), kBlue);
  // Uses the port's full list, since OutputWrites() drops exactly this first write.
  EXPECT_THAT(s.f.port.DataWrites(), ElementsAre(0x00)) << "start-up clears the outputs";
}

TEST(MonitorScreen, TheTitleEndsWithTheChosenPortsAddress) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* digits;
  } cases[] = {
      {"its own default", {}, "0378"},
      {"LPT2 as the parameter", {"lpt2"}, "0278"},
      {"LPTM as the parameter", {"LPTM"}, "03BC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // The arguments are handed over before the run, because the program chooses its port at
    // start-up.
    s.f.Args(c.args);
    ASSERT_EQ(s.RunUntil(kLoopStartMs + 10), "virtual time limit passed");
    EXPECT_EQ(s.Row(24, 55, 19), "   Port Address = X");
    // The 19 cells checked before start at column 55, so the four digits begin at 55 + 19 = 74.
    EXPECT_EQ(s.Row(24, 74, 4), c.digits);
  }
}

TEST(MonitorScreen, WritesExactlyTheCellsOfItsMap) {
  // The screen is painted magenta behind the program's back after its clear;
  // every cell the first draw leaves magenta was not written.
  Session s;
  // The hook runs in the wait just before the loop's first pass, after the clear and before the
  // draw. It puts the cursor and both colours back, so that the program's own drawing is not
  // disturbed.
  s.At(kLoopStartMs, [&s] {
    platform::Console& c = s.f.console;
    const int column = c.CursorColumn(), row = c.CursorRow();
    const uint8_t fg = c.screen().Foreground(), bg = c.screen().Background();
    c.SetBackground(5);
    c.ClearScreen();
    c.MoveCursor(column, row);
    c.SetForeground(fg);
    c.SetBackground(bg);
  });
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 10), "virtual time limit passed");

  // Eight panels of 8 cells, each followed by a gap of 2: 80 columns in all.
  const std::string panels =
      "wwwwwwww..wwwwwwww..wwwwwwww..wwwwwwww..wwwwwwww..wwwwwwww.."
      "wwwwwwww..wwwwwwww..";
  // Columns count from 1 and the string from 0, hence c - 1. For an empty row span(0, -1) never
  // enters the loop and leaves 80 dots.
  auto span = [](int from, int to) {
    std::string row(80, '.');
    for (int c = from; c <= to; ++c) row[static_cast<size_t>(c - 1)] = 'w';
    return row;
  };
  // One entry for each of the 25 rows, from the top: header, key help, output panels in rows 9 to
  // 13, input panels in rows 16 to 20, and the title in row 24.
  const std::vector<std::string> expected = {
      span(1, 78), span(0, -1), span(1, 74), span(1, 74), span(1, 74), span(1, 74), span(0, -1),
      span(1, 21), panels,      panels,      panels,      panels,      panels,      span(0, -1),
      span(1, 74), panels,      panels,      panels,      panels,      panels,      span(1, 64),
      span(0, -1), span(0, -1), span(2, 77), span(0, -1),
  };
  // A cell counts as written when its background is no longer magenta (5); the monitor itself uses
  // blue, red and black backgrounds, so the two cannot be confused.
  for (int row = 1; row <= platform::kRows; ++row) {
    std::string written;
    for (int c = 1; c <= platform::kColumns; ++c)
      written += s.screen().At(c, row).bg == 5 ? '.' : 'w';
    EXPECT_EQ(written, expected[static_cast<size_t>(row - 1)]) << "row " << row;
  }
}

// Calls the drawing function on a console of its own, without the program, so cells outside the
// panel keep the default colour and show its exact size.
TEST(DrawBitPanel, BlocksThenLabelsInTheColoursOfTheBit) {
  struct Case {
    const char* name;
    bool on;
    const char* bottom;
    uint8_t block_fg, label_bg;
  } cases[] = {
      {"on, no pin label", true, "", kLightRed, kRed},
      {"off, no pin label", false, "", kDarkGrey, kBlack},
      {"on, output pin label", true, "Pin 5", kLightRed, kRed},
      {"off, input pin label", false, "Pin 13", kDarkGrey, kBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::FakeConsoleSink sink;
    platform::Console console(sink);
    // Foreground 3 is not a panel colour, so a cell drawn without setting its own foreground would
    // be found.
    console.SetForeground(3);  // the blocks' background is the one in force: blue
    console.SetBackground(kBlue);
    // Column 41 is where bit 3's panel belongs, 10 * (8 - 3) - 9, so PanelLook can find it by its
    // bit.
    DrawBitPanel(console, 41, 16, c.on, "3", c.bottom);
    const Screen& screen = console.screen();
    EXPECT_EQ(PanelLook(screen, 16, 3), c.on ? "lit" : "dark");
    EXPECT_EQ(PinLabel(screen, 16, 3), c.bottom);
    // The label replaces only as many blocks as it has characters: "Pin 5" covers columns 41 to 45
    // and column 46 is a block again.
    EXPECT_EQ(screen.At(41 + static_cast<int>(strlen(c.bottom)), 20).ch, kBlock);
    EXPECT_EQ(screen.At(48, 16).fg, c.block_fg);
    EXPECT_EQ(screen.At(41, 16).bg, c.label_bg);
    EXPECT_EQ(screen.At(49, 16).bg, platform::kDefaultColour) << "8 columns wide";
    EXPECT_EQ(screen.At(41, 21).bg, platform::kDefaultColour) << "5 rows high";
    // The function must leave yellow on blue in force whatever it was called with, since the texts
    // that follow rely on it.
    EXPECT_EQ(screen.Foreground(), kYellow);
    EXPECT_EQ(screen.Background(), kBlue);
  }
}

// ---------------------------------------------------------------- the keys

TEST(LumivexKeys, EveryFunctionKeyActsOnItsBitWithItsMessage) {
  // The prelude comes 100 ms before the key under test, so it is carried out and drawn by then.
  constexpr uint64_t kPreludeAt = kLoopStartMs + 100;
  constexpr uint64_t kKeyAt = kLoopStartMs + 200;
  // One entry for each group of eight keys; the loop below runs it for n = 1 to 8 with a fresh
  // session each time.
  struct Range {
    const char* name;
    std::string (*key)(int n);
    std::string prelude;  // typed before, to light the outputs first
    const char* message;  // 15 characters, the digit follows
    int blink_cycles;     // 0: no blink
    // 20 cycles of 200 ms for the fast blink and 5 cycles of 1000 ms for the slow one.
    uint64_t blink_ms;
  } ranges[] = {
      {"F1-F8 set", F, "", "Turned ON  Bit ", 0, 0},
      {"Alt-F1-F8 reset", AltF, "S", "Turned OFF Bit ", 0, 0},
      {"Shift-F1-F8 blink fast", ShiftF, "S", "Fast Blink Bit ", 20, 4000},
      {"Ctrl-F1-F8 blink slowly", CtrlF, "S", "Slow Blink Bit ", 5, 5000},
  };
  for (const Range& range : ranges) {
    for (int n = 1; n <= 8; ++n) {
      const int bit = 8 - n;
      const uint8_t mask = static_cast<uint8_t>(1 << bit);
      SCOPED_TRACE(std::string(range.name) + ", key " + std::to_string(n));
      Session s;
      // A second after the key both kinds of blink are still running, so the snapshot holds the
      // message that stands meanwhile.
      s.Key(kPreludeAt, range.prelude).Key(kKeyAt, range.key(n)).SnapAt(kKeyAt + 1000);
      // Six seconds outlast the longer blink of five, so the final screen includes the redraw
      // after it.
      ASSERT_EQ(s.RunUntil(kKeyAt + 6000), "virtual time limit passed");

      const std::string message = range.message + std::to_string(bit);
      // Start-up leaves the outputs at 0x00, and the prelude S turns them all on.
      const uint8_t before = range.prelude.empty() ? 0x00 : 0xFF;
      std::vector<uint8_t> writes;
      if (!range.prelude.empty()) writes.push_back(before);
      if (range.blink_cycles == 0) {
        // XOR serves both groups: for bit 7, F1 turns 0x00 into 0x80 and Alt-F1 turns 0xFF into
        // 0x7F.
        writes.push_back(before ^ mask);
        EXPECT_EQ(s.Row(kMessageRow, 1, 17), message + " ");
      } else {
        // A blink writes on first and then off. With the bit already lit the first write repeats
        // 0xFF, and the last one leaves the bit off.
        for (int i = 0; i < range.blink_cycles; ++i) {
          writes.push_back(before);
          writes.push_back(before & ~mask);
        }
        EXPECT_EQ(RowText(s.Snap(kKeyAt + 1000), kMessageRow, 1, 16), message)
            << "the message stands during the blink";
        EXPECT_EQ(s.Row(kMessageRow, 1, 17), "   ...Done       ");
        const std::vector<std::pair<uint64_t, uint8_t>> timeline = s.f.port.DataTimeline();
        // Entry 0 is the start-up's clear and entry 1 the prelude's S, so entry 2 is the blink's
        // first write.
        const uint64_t first = timeline[2].first;
        uint64_t next_access = 0;
        // The blink ends with a pause after its last write, which the writes alone cannot show.
        // The first port access after that write belongs to the next pass, so its distance from
        // the first write is the full length of the blink.
        for (const platform::fake::PortAccess& a : s.f.port.log) {
          if (a.at_us > timeline.back().first) {
            next_access = a.at_us;
            break;
          }
        }
        EXPECT_EQ(next_access - first, range.blink_ms * kMs) << "the blink holds the loop";
      }
      EXPECT_EQ(s.OutputWrites(), writes);
      EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), Bits(writes.back()));
      EXPECT_TRUE(YellowOnBlue(s.screen(), kMessageRow, 1, 16));
    }
  }
}

// An extended key is a 0 and a second character that may equal a command letter. Taking the second
// for a key of its own would make an arrow open the help screen or Delete set the outputs.
TEST(LumivexKeys, ExtendedTwinsOfCommandLettersAndOtherKeysOnlyRedraw) {
  struct Case {
    const char* name;
    std::string key;  // empty: no key, so no redraw either
    bool redraws;
  } cases[] = {
      {"F5 is 0 then 63, no ?", F(5), true},
      {"no key at all", "", false},
      {"Up arrow, 72 as H", Ext(72), true},
      {"Down arrow, 80 as P", Ext(80), true},
      {"Insert, 82 as R", Ext(82), true},
      {"Delete, 83 as S", Ext(83), true},
      {"F9", Ext(67), true},
      {"F10", Ext(68), true},
      {"Alt-F9, just past the Alt range", Ext(112), true},
      {"a digit", "5", true},
      {"Enter", "\r", true},
      {"the space bar", " ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // The order in time is S at 100, the mark at 200 and the key at 300 ms; whether the mark is
    // gone at the end therefore depends on the key alone.
    s.Key(kLoopStartMs + 100, "S").Key(kLoopStartMs + 300, c.key).MarkAt(kLoopStartMs + 200);
    ASSERT_EQ(s.RunUntil(kLoopStartMs + 400), "virtual time limit passed")
        << "no help screen waits for a key";
    // Starts at column 2, because column 1 still holds the mark when nothing was redrawn.
    EXPECT_EQ(s.Row(1, 2, 10), "rindlecove");
    EXPECT_EQ(s.Redrawn(), c.redraws);
    // F5 is the one case that is a command: its second character is 63, the code of "?", yet it
    // must set bit 3. All outputs are on already, so 0xFF is written a second time.
    if (c.key == F(5)) {
      EXPECT_THAT(s.OutputWrites(), ElementsAre(0xFF, 0xFF)) << "F5 sets bit 3";
      EXPECT_EQ(s.Row(kMessageRow, 1, 16), "Turned ON  Bit 3");
      continue;
    }
    EXPECT_THAT(s.OutputWrites(), ElementsAre(0xFF)) << "nothing at the port";
    EXPECT_EQ(s.Row(kMessageRow, 1, 16), "SET             ") << "no message";
    EXPECT_EQ(PinLabel(s.screen(), kOutputPanelRow, 7), "") << "pins stay hidden";
    EXPECT_THAT(s.f.keyboard.Unread(), IsEmpty()) << "both characters of the key are read";
  }
}

TEST(LumivexKeys, AltF1Is104AndTurnsOffBit7NotTheHelpScreen) {
  Session s;
  // Alt-Fn is a 0 followed by 103 + n, which gives 104 for F1. The output is lit first so that
  // turning it off can be seen.
  s.Key(kLoopStartMs + 100, F(1)).Key(kLoopStartMs + 200, AltF(1));
  // 104 after a 0 is Alt-F1; 104 alone is "h", which opens the help screen.
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 300), "virtual time limit passed")
      << "no help screen waits for a key";
  EXPECT_EQ(s.Row(1, 2, 10), "rindlecove") << "the monitor stays";
  EXPECT_THAT(s.f.keyboard.Unread(), IsEmpty()) << "both characters of the key are read";
  EXPECT_THAT(s.OutputWrites(), ElementsAre(0x80, 0x00));
  EXPECT_EQ(s.Row(kMessageRow, 1, 16), "Turned OFF Bit 7");
  EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), "00000000");
}

TEST(LumivexKeys, ResetThenSetCoverEachOtherExactly) {
  Session s;
  // F8 and r arrive together and take one pass each, so at 150 ms RESET stands where "Turned ON
  // Bit 0" was written just before.
  s.Key(kLoopStartMs + 100, F(8) + "r").SnapAt(kLoopStartMs + 150).Key(kLoopStartMs + 200, "S");
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 300), "virtual time limit passed");
  EXPECT_EQ(RowText(s.Snap(kLoopStartMs + 150), kMessageRow, 1, 17), "RESET            ")
      << "RESET covers the 16 characters of the message before it";
  EXPECT_EQ(Panels(s.Snap(kLoopStartMs + 150), kOutputPanelRow), "00000000");
  EXPECT_EQ(s.Row(kMessageRow, 1, 17), "SET              ");
  EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), "11111111");
  // F8 writes 0x01, r writes 0x00 and S writes 0xFF: one write per command and none from the
  // redraws between them.
  EXPECT_THAT(s.OutputWrites(), ElementsAre(0x01, 0x00, 0xFF));
  EXPECT_EQ(s.screen().CursorRow(), kMessageRow) << "the redraw brings the cursor back";
}

TEST(LumivexKeys, TwoCharactersOfACommandAreHandledOnePerPass) {
  // "r" and "S" typed at once: each pass takes one key, and draws before it.
  Session s;
  s.Key(kLoopStartMs + 100, "rS");
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 300), "virtual time limit passed");
  const auto timeline = s.f.port.DataTimeline();
  // The start-up's clear, the reset and the set.
  ASSERT_EQ(timeline.size(), 3u);
  // One pass lies between the two writes; taking both keys in the same pass would make the
  // difference 0.
  EXPECT_EQ(timeline[2].first - timeline[1].first, 1 * kMs);
}

TEST(LumivexKeys, PShowsAndHidesPinLabelsAndBothNotes) {
  constexpr uint64_t kShown = kLoopStartMs + 150, kHidden = kLoopStartMs + 250;
  Session s;
  // F2 lights bit 6 first, so that the labels are checked under a lit panel as well as under dark
  // ones.
  s.Key(kLoopStartMs + 50, F(2)).Key(kLoopStartMs + 100, "p").SnapAt(kShown);
  s.Key(kLoopStartMs + 200, "P").SnapAt(kHidden);
  ASSERT_EQ(s.RunUntil(kHidden + 10), "virtual time limit passed");

  const Screen& shown = s.Snap(kShown);
  for (int bit = 0; bit <= 7; ++bit) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    // Outputs are pins 2 to 9 and inputs pins 10 to 17, so bit 7 is pin 9 above and pin 17 below.
    EXPECT_EQ(PinLabel(shown, kOutputPanelRow, bit), "Pin " + std::to_string(bit + 2));
    EXPECT_EQ(PinLabel(shown, kInputPanelRow, bit), "Pin " + std::to_string(bit + 10));
    EXPECT_EQ(PanelLook(shown, kOutputPanelRow, bit), bit == 6 ? "lit" : "dark");
    EXPECT_EQ(PanelLook(shown, kInputPanelRow, bit), "dark");
    EXPECT_EQ(PinLabel(s.Snap(kHidden), kOutputPanelRow, bit), "");
    EXPECT_EQ(PinLabel(s.Snap(kHidden), kInputPanelRow, bit), "");
  }
  // Column 11 is 10 * (8 - 6) - 9, the start of bit 6's panel, and row 13 is its bottom row, 9 +
  // 4.
  EXPECT_EQ(shown.At(11, 13).bg, kRed) << "Pin 8 under the lit bit 6 is yellow on red";
  EXPECT_EQ(RowText(shown, 15, 21, 54), kInputNote);
  EXPECT_EQ(RowText(shown, 21, 1, 64), kGroundNote);
  EXPECT_TRUE(YellowOnBlue(shown, 15, 21, 54));
  EXPECT_TRUE(YellowOnBlue(shown, 21, 1, 64));
  // Hiding must write blanks over the notes, or their text would stay on the screen.
  EXPECT_EQ(RowText(s.Snap(kHidden), 15, 21, 54), Blanks(54));
  EXPECT_EQ(RowText(s.Snap(kHidden), 21, 1, 64), Blanks(64));
  EXPECT_EQ(RowText(shown, kMessageRow, 1, 16), "Turned ON  Bit 6") << "P writes no message";
  EXPECT_THAT(s.OutputWrites(), ElementsAre(0x40));
}

TEST(LumivexKeys, KeysTypedDuringABlinkWaitAndComeOnePerPassAfterIt) {
  constexpr uint64_t kBlinkAt = kLoopStartMs + 100;
  Session s;
  // F8 lights bit 0 before Shift-F8 blinks it, so the blink starts on a lit bit and its final off
  // is a change from before.
  s.Key(kBlinkAt - 50, F(8)).Key(kBlinkAt, ShiftF(8));
  // The blink ends 4000 ms after its key. F1 is taken 1 ms later and F2 another 1 ms later, so the
  // snapshot at 4002 falls where F1's result is already drawn and F2's is not.
  s.Key(kBlinkAt + 1000, F(1)).Key(kBlinkAt + 2000, F(2)).SnapAt(kBlinkAt + 4002);
  ASSERT_EQ(s.RunUntil(kBlinkAt + 4100), "virtual time limit passed");

  const auto timeline = s.f.port.DataTimeline();
  // Start-up's clear, F8, the 20 cycles of two writes and the two keys typed meanwhile.
  ASSERT_EQ(timeline.size(), 1u + 1u + 40u + 2u);
  const uint64_t blink_start = timeline[2].first;
  // Entries 2 to 41 are the blink; its end is the last write plus the 100 ms pause that follows.
  const uint64_t blink_end = timeline[41].first + 100 * kMs;
  EXPECT_EQ(blink_end - blink_start, 4000 * kMs);
  EXPECT_EQ(timeline[41].second, 0x00) << "the lit bit is left off";
  EXPECT_EQ(timeline[42], std::make_pair(blink_end + 1 * kMs, uint8_t{0x80}))
      << "F1 on the first pass after the blink";
  // F2 adds bit 6 to F1's bit 7, so 0x80 becomes 0xC0.
  EXPECT_EQ(timeline[43], std::make_pair(blink_end + 2 * kMs, uint8_t{0xC0}))
      << "F2 on the next pass";
  // No input read while the blink holds the loop.
  for (const platform::fake::PortAccess& a : s.f.port.log) {
    // Address 0x378 is the data register, the only one that the blink touches; both ends are left
    // out because passes next to the blink read the inputs.
    if (a.at_us > blink_start && a.at_us < blink_end) {
      EXPECT_EQ(a.address, 0x378);
    }
  }
  const Screen& between = s.Snap(kBlinkAt + 4002);
  EXPECT_EQ(Panels(between, kOutputPanelRow), "10000000") << "F1's result is drawn before F2";
  EXPECT_EQ(RowText(between, kMessageRow, 1, 16), "Turned ON  Bit 7");
  EXPECT_EQ(s.Row(kMessageRow, 1, 16), "Turned ON  Bit 6");
  EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), "11000000");
}

// Keys typed during a blink wait in the keyboard buffer: a key held down
// while its own blink runs (repeating about 15 times a second) counts once,
// at most 15 keys wait, and an ESC cancels the waiting repeat, so the
// monitor ends once the blink is over; other keys are still carried out.
TEST(LumivexKeys, KeysHeldOrTypedDuringABlinkAsThePcsKeyboardBufferHoldsThem) {
  constexpr uint64_t kBlinkAt = kLoopStartMs + 100;
  constexpr uint64_t kBlinkMs = 4000;
  // 23 repeats of `key` from half a second into the blink, 66 ms apart.
  auto repeats = [](Session& s, const std::string& key) {
    // The last repeat comes at 500 + 22 * 66 = 1952 ms, well inside the 4000 ms of the blink, so
    // all 23 are typed while the loop is held.
    for (int i = 0; i < 23; ++i) s.Key(kBlinkAt + 500 + 66 * static_cast<uint64_t>(i), key);
  };
  struct Case {
    const char* name;
    std::function<void(Session&)> type;  // during the first blink
    // Each fast blink makes 40 writes, so two make 80; a key such as F1 adds one, which gives 41,
    // and fifteen waiting keys give 40 + 15.
    size_t writes;                       // of the data register after start-up
    bool ends;                           // with ESC, at the end of the pass after the blinks
    int blinks;                          // that the writes hold
  };
  const Case cases[] = {
      {"23 repeats of Shift-F3 give one more blink", [&](Session& s) { repeats(s, ShiftF(3)); }, 80,
       false, 2},
      {"ESC behind the repeats ends the monitor after the blink",
       [&](Session& s) {
         repeats(s, ShiftF(3));
         s.Key(kBlinkAt + 2500, "\x1b");
       },
       40, true, 1},
      {"ESC ends it behind a key of its own, which is carried out first",
       [&](Session& s) {
         repeats(s, ShiftF(3));
         s.Key(kBlinkAt + 2400, F(1)).Key(kBlinkAt + 2500, "\x1b");
       },
       41, true, 1},
      {"F1 and F2 alternating twenty times: fifteen wait",
       [&](Session& s) {
         // The keys alternate, so none counts as a repeat of the one before it; only the limit on
         // waiting keys cuts the twenty down to fifteen.
         for (int i = 0; i < 20; ++i) {
           s.Key(kBlinkAt + 500 + 100 * static_cast<uint64_t>(i), F(1 + i % 2));
         }
       },
       40 + 15, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.Key(kBlinkAt, ShiftF(3));
    c.type(s);
    // Room for three blinks, although no case expects more than two: an unwanted third one would
    // show up in the count of writes.
    const uint64_t until = kBlinkAt + 3 * kBlinkMs;
    EXPECT_EQ(s.RunUntil(until), c.ends ? "ended" : "virtual time limit passed");
    const std::vector<uint8_t> writes = s.OutputWrites();
    EXPECT_EQ(writes.size(), c.writes);
    int blinks = 0;
    // Looks at the writes in pairs of on and off. The blinks come first, so their pairs start at
    // even places, and the writes of F1 and F2 after them never match 0x20 followed by 0x00.
    for (size_t i = 0; i + 1 < writes.size(); i += 2) {
      if (writes[i] == 0x20 && writes[i + 1] == 0x00) ++blinks;
    }
    EXPECT_EQ(blinks / 20, c.blinks) << "fast blinks of bit 5, 20 cycles each";
    if (c.ends) {
      EXPECT_EQ(s.exit_code, 0);
      // The 50 ms allow for the few passes that carry out a waiting key and then ESC; a second
      // blink would take 4000.
      EXPECT_LT(s.f.NowMs(), kBlinkAt + kBlinkMs + 50) << "ended right after the first blink";
    }
  }
}

// A blink's edges are due from the moment its key was read: the message's
// draw before the first pause moves none of them, and an edge that wakes late
// (a loaded scheduler) moves no edge after it.
TEST(LumivexKeys, BlinkEdgesAreDueFromTheKeysRead) {
  constexpr uint64_t kReadAt = kLoopStartMs + 100;  // a pass looks at the keys then
  // Shorter than the 100 ms between two edges, so the pause after a delay can make it up.
  constexpr uint64_t kStallUs = 3670;
  struct Case {
    const char* name;
    uint64_t draw_us;  // the first present after the command
    int late_edge;     // the edge whose pause wakes kStallUs late; -1: none
  };
  const Case cases[] = {
      {"a slow draw of the message", kStallUs, -1},
      {"a late edge", 0, 11},
      {"both", kStallUs, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.Key(kReadAt, ShiftF(1));
    bool drawn = false;
    // The hook already in place presents the screen and runs the session's scheduled actions, so
    // the new one calls it first instead of replacing it.
    const std::function<void()> present = s.f.clock.before_wait;
    s.f.clock.before_wait = [&] {
      present();
      // Bit 7 is first on in the wait after the blink's first write, where the message gets
      // presented. Moving the clock there once plays the part of a slow terminal.
      if (!drawn && (s.f.port.data & 0x80) != 0) {
        drawn = true;
        s.f.clock.Advance(c.draw_us);
      }
    };
    int blink_pauses = 0;
    s.f.clock.oversleep = [&](uint16_t ms) -> uint64_t {
      // Only the blink's pauses last 100 ms; the pause at start-up and the waits between passes
      // neither count nor oversleep.
      if (ms != 100) return 0;
      // The first pause follows edge 0 and ends at edge 1, so pause number n wakes at edge n.
      // Counting starts at 1, and -1 therefore never matches.
      return ++blink_pauses == c.late_edge ? kStallUs : 0;
    };
    ASSERT_EQ(s.RunUntil(kReadAt + 4100), "virtual time limit passed");

    const auto timeline = s.f.port.DataTimeline();
    // The start-up's clear and the 40 edges of 20 cycles.
    ASSERT_EQ(timeline.size(), 1u + 40u);
    for (int edge = 0; edge < 40; ++edge) {
      const uint64_t due = (kReadAt + 100 * static_cast<uint64_t>(edge)) * kMs;
      // Only the late edge itself carries the delay. In the case of "a late edge", edge 11 is due
      // at 1100 ms and comes 3670 us after that, while edge 12 is back at exactly 1200 ms.
      const uint64_t late = edge == c.late_edge ? kStallUs : 0;
      EXPECT_EQ(timeline[1 + static_cast<size_t>(edge)].first, due + late) << "edge " << edge;
    }
  }
}

TEST(LumivexKeys, BlinkOfALitBitShowsItOffAfterwards) {
  Session s;
  // The slow blink runs from 200 to 5200 ms. The snapshot falls in the middle of it, and the run
  // stops 100 ms after it, when the screen has been redrawn.
  s.Key(kLoopStartMs + 100, "S").Key(kLoopStartMs + 200, CtrlF(3)).SnapAt(kLoopStartMs + 2200);
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 5300), "virtual time limit passed");
  EXPECT_EQ(Panels(s.Snap(kLoopStartMs + 2200), kOutputPanelRow), "11111111")
      << "the panel does not blink on the screen";
  // Ctrl-F3 works on bit 5, the third panel from the left, which ends dark while the others stay
  // lit.
  EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), "11011111");
}

// ---------------------------------------------------------------- inputs

TEST(LumivexInputs, EachGroundedPinLightsItsPanelFromTheLeft) {
  for (int pin = 10; pin <= 17; ++pin) {
    SCOPED_TRACE("pin " + std::to_string(pin));
    // Pin 10 is bit 0, the rightmost panel, and pin 17 is bit 7, the leftmost; a set bit in the
    // mask means grounded.
    const int bit = pin - 10;
    Session s;
    s.Ground(kLoopStartMs + 100, static_cast<uint8_t>(1 << bit));
    ASSERT_EQ(s.RunUntil(kLoopStartMs + 200), "virtual time limit passed");
    EXPECT_EQ(Panels(s.screen(), kInputPanelRow), Bits(static_cast<uint8_t>(1 << bit)));
    // An input must not light the panel of the output with the same bit number.
    EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), "00000000");
  }
}

TEST(LumivexInputs, AChangeRedrawsWithoutAMessageAndTheLastMessageStays) {
  Session s;
  // The blink ends at 4100 ms. The mark is set after its redraw, so that only the pin grounded at
  // 4300 can account for the header's letter coming back.
  s.Key(kLoopStartMs + 100, ShiftF(1)).MarkAt(kLoopStartMs + 4200);
  s.Ground(kLoopStartMs + 4300, 0x80).SnapAt(kLoopStartMs + 4302);
  // A second mark, after the change has been drawn: it must still be there at the end, 90 passes
  // later.
  s.MarkAt(kLoopStartMs + 4310);
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 4400), "virtual time limit passed");
  const Screen& after = s.Snap(kLoopStartMs + 4302);
  EXPECT_EQ(RowText(after, 1, 1, 1), "B") << "the input change redrew the screen";
  EXPECT_EQ(PanelLook(after, kInputPanelRow, 7), "lit");
  EXPECT_EQ(after.At(1, kInputPanelRow).bg, kRed) << "bit number 7 in yellow on red";
  EXPECT_EQ(RowText(after, kMessageRow, 1, 16), "   ...Done      ");
  EXPECT_FALSE(s.Redrawn()) << "an input that stays grounded draws nothing more";
}

// ---------------------------------------------------------------- help

const std::vector<std::string> kHelp = {
    "********** Lumivex HELP SCREEN *************  (Hit Any Key to RETURN)",
    "GENERAL INFO: Lumivex uses a \"Printer Port\" (often called a \"Parallel Port\")",
    "Lumivex runs under DOS on any IBM-compatible computer. OLD XT or AT type ",
    "machines are good, cost about $00 these days, and you can dedicate it to",
    "controlling projects, equipment or your home. ",
    "Lumivex is the simplest, beginning software to use to start. ALL it does is ",
    "allow you to turn 8 OUTPUT bits ON and OFF, and sense the state (ON or OFF) of",
    "8 INPUT Bits. Later, you may want to SEQUENCE things, and perform LOGIC  to be",
    "able to make decisions. For this you will need to write software of your own, ",
    "or use a Sequencing program such as QUORVEL.",
    "",
    "OUTPUT PORT: Lumivex uses output bits of a printer port for OUTPUTS to control",
    "External devices such as LED lights, beepers, relays or transistors.",
    "Pins 2 thru 9 on the printer port are used. The BIT numbers and PIN numbers",
    "Will appear on the Lumivex screen bits if you push \"P\"",
    "INPUT PORT: Lumivex uses bits from two funny input ports on the printer port",
    "and \"fixes and unscrambles\" them so that Pins 10 thru 17 on the printer port",
    "appear as 8 available bits. NOTE: Bits 1 and 2 often \"float\" down (ON).  ",
    "OUTPUT CONNECTIONS are from Pins 2  thru 9  to GROUND (Use any Pin 18 thru 25).",
    " INPUT CONNECTIONS are from pins 10 thru 17 to GROUND (Use any pin 18 thru 25).",
    "PORT ADDRESSES: Lumivex uses LPT1 (address x0378) UNLESS you make it use",
    "LPT2 (Address x0278) or LPTM (Address x03BC) when you start it, like this:",
    "\"Lumivex LPT2\" or \"Lumivex LPTM\" will use the other ports. Check what your",
    "computer has! We STRONGLY suggest you put in or use an older PRINTER PORT card.",
};

TEST(HelpScreen, ShowsItsLinesAndWaitsWithoutReadingKeyOrPort) {
  for (const char* opener : {"h", "H", "?"}) {
    SCOPED_TRACE(opener);
    Session s;
    s.Key(kLoopStartMs + 100, opener);
    // The run stops with this reason, and not at the time limit, because the program is blocked
    // waiting and no further key is scheduled.
    EXPECT_EQ(s.RunUntil(kLoopStartMs + 200), "waiting for a key that never comes");
    const Screen& screen = s.screen();
    for (int row = 1; row <= 24; ++row) {
      const std::string& line = kHelp[static_cast<size_t>(row - 1)];
      // The padding to 80 cells proves that nothing of the monitor screen shows beside the shorter
      // lines.
      EXPECT_EQ(s.Row(row), line + Blanks(80 - line.size())) << "row " << row;
      EXPECT_TRUE(YellowOnBlue(screen, row, 1, 80)) << "row " << row;
    }
    EXPECT_EQ(s.Row(25), Blanks(80));
    EXPECT_EQ(screen.CursorColumn(), 1);
    EXPECT_EQ(screen.CursorRow(), 25);
    // 24 lines with their line ends bring the cursor to row 25, the last one. One more line end
    // would scroll the title line off the top.
    EXPECT_EQ(screen.Scrolls(), 0u) << "the last line end does not scroll";
  }
}

TEST(HelpScreen, TheKeyThatLeavesItIsCarriedOutOnTheNextPass) {
  constexpr uint64_t kOpenAt = kLoopStartMs + 100, kLeaveAt = kLoopStartMs + 3000;
  struct Case {
    const char* name;
    std::string key;
    const char* stop;  // how the run stops
    const char* message;
    std::vector<uint8_t> writes;
    bool help_again;
  } cases[] = {
      {"ESC ends the program", "\x1b", "ended", "", {}, false},
      {"H opens the help screen again", "H", "waiting for a key that never comes", "", {}, true},
      {"? opens it again", "?", "waiting for a key that never comes", "", {}, true},
      {"F1 turns on bit 7", F(1), "virtual time limit passed", "Turned ON  Bit 7", {0x80}, false},
      {"an arrow only redraws", Ext(75), "virtual time limit passed", "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    // The pin is grounded while the help screen shows, when the program does not read the port, so
    // it can appear only after the return.
    s.Key(kOpenAt, "?").Key(kLeaveAt, c.key).Ground(kOpenAt + 500, 0x01);
    // The three snapshots follow the return step by step: the cleared screen, the monitor drawn
    // before the key is taken, and one pass later the screen after the key's own pass.
    s.SnapAt(kLeaveAt).SnapAt(kLeaveAt + 1).SnapAt(kLeaveAt + 2);
    EXPECT_EQ(s.RunUntil(kLeaveAt + 100), c.stop);

    EXPECT_EQ(RowText(s.Snap(kLeaveAt), 1, 1, 80), Blanks(80)) << "the help screen is cleared";
    const Screen& monitor = s.Snap(kLeaveAt + 1);
    EXPECT_EQ(RowText(monitor, 1, 1, 78), kHeader) << "the monitor is drawn again first";
    EXPECT_EQ(Panels(monitor, kInputPanelRow), "00000001")
        << "the input grounded meanwhile shows at once";
    // The clear took any message away, and the key that left the help screen has not been carried
    // out yet.
    EXPECT_EQ(RowText(monitor, kMessageRow, 1, 16), Blanks(16));
    EXPECT_EQ(s.OutputWrites(), c.writes);
    for (const platform::fake::PortAccess& a : s.f.port.log) {
      // Both ends are excluded: the pass that opened the help screen and the one after the return
      // may use the port.
      const bool during_help = a.at_us > kOpenAt * kMs && a.at_us < kLeaveAt * kMs;
      EXPECT_FALSE(during_help) << "the port is left alone while help is shown";
    }
    if (c.help_again) {
      EXPECT_EQ(s.Row(1, 1, 69), kHelp[0]);
    } else if (std::string(c.stop) != "ended") {
      // The ESC case is left out here, because the end of the program has already cleared the
      // screen.
      EXPECT_EQ(s.Row(kMessageRow, 1, 16), std::string(c.message) + Blanks(16 - strlen(c.message)));
      EXPECT_EQ(Panels(s.screen(), kOutputPanelRow), c.writes.empty() ? "00000000" : "10000000");
      EXPECT_THAT(s.f.keyboard.Unread(), IsEmpty());
    }
  }
}

// ---------------------------------------------------------------- the end

TEST(LumivexEnd, EscEndsWithZeroRestoresTextModeAndLeavesTheOutputs) {
  Session s;
  // F1 and F8 come in one go and take a pass each, so the writes are 0x80 and then 0x81. The x
  // behind ESC is there to show that nothing is read after the quit.
  s.Key(kLoopStartMs + 100, F(1) + F(8))
      .Key(kLoopStartMs + 200,
           "\x1b"
           "x");
  EXPECT_EQ(s.RunUntil(kLoopStartMs + 1000), "ended");
  EXPECT_EQ(s.exit_code, 0);
  // Exactly once: the text mode is restored at the end and not a second time on the way out.
  EXPECT_EQ(s.f.sink.restores, 1);
  EXPECT_EQ(s.screen().At(1, 1), platform::Cell{}) << "the terminal's own colours, cleared";
  EXPECT_THAT(s.OutputWrites(), ElementsAre(0x80, 0x81));
  EXPECT_EQ(s.f.port.data, 0x81) << "the outputs keep their last state";
  // The clock stands at the moment of ESC, so no further wait follows it.
  EXPECT_EQ(s.f.NowMs(), kLoopStartMs + 200) << "the loop ends with ESC's pass";
  EXPECT_EQ(s.f.keyboard.Unread(), "x");
  const std::vector<std::string> lines = s.f.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().substr(0, 20), "Lumivex bit monitor:") << "the banner in line form";
  // With no parameter the program attaches to the port at its default address.
  EXPECT_EQ(s.f.port.attached, 0x378);
}

// ---------------------------------------------------------------- mouse clicks

TEST(LumivexClicks, AClickOnAnOutputPanelTogglesItsBitAsItsFunctionKeyWould) {
  // A click's time counts from the start of the loop; column and row count from 1.
  struct Click {
    uint64_t after_ms;
    int column, row;
  };
  struct Case {
    const char* name;
    std::vector<Click> clicks;
    std::vector<uint8_t> writes;
    std::string message;
  };
  // Panels cover rows 9 to 13. Bit 7 has columns 1 to 8, bit 5 has 21 to 28 and bit 0 has 71 to
  // 78, so the cases hit corners, the gap at column 9, and the rows just above and below.
  const Case cases[] = {
      {"bit 7's panel, top left", {{100, 1, 9}}, {0x80}, "Turned ON  Bit 7"},
      {"bit 0's panel, bottom right", {{100, 78, 13}}, {0x01}, "Turned ON  Bit 0"},
      {"twice on bit 5's panel", {{100, 25, 11}, {200, 28, 9}}, {0x20, 0x00}, "Turned OFF Bit 5"},
      {"between two panels", {{100, 9, 10}}, {}, Blanks(16)},
      {"an input panel", {{100, 1, 16}}, {}, Blanks(16)},
      {"above and below the panels", {{100, 1, 8}, {150, 1, 14}}, {}, Blanks(16)},
  };
  for (const Case& c : cases) {
    Session s;
    for (const Click& k : c.clicks) s.f.Click(kLoopStartMs + k.after_ms, k.column, k.row);
    ASSERT_EQ(s.RunUntil(kLoopStartMs + 300), "virtual time limit passed") << c.name;
    // A click that misses must leave the list empty: even a write of the old value would count as
    // an action.
    EXPECT_EQ(s.OutputWrites(), c.writes) << c.name;
    EXPECT_EQ(s.Row(kMessageRow, 1, 16), c.message) << c.name;
  }
}

TEST(LumivexClicks, AreReportedOnlyWhileTheMonitorScreenShows) {
  Session s;
  // From .f on the calls go to the FakePlatform inside the session, which has Click as well as
  // Key.
  s.Key(kLoopStartMs + 100, "?")
      .f
      .Click(kLoopStartMs + 200, 1, 9)  // on the help screen: not reported
      .Key(kLoopStartMs + 300, "x")
      .Key(kLoopStartMs + 400, "\x1b");
  ASSERT_EQ(s.RunUntil(kLoopStartMs + 1000), "ended");
  // The click is at the corner of bit 7's panel, so had it been reported or kept for later, 0x80
  // would have been written.
  EXPECT_THAT(s.OutputWrites(), IsEmpty());
  const auto& changes = s.f.keyboard.reporting_changes;
  // Each change is a time in microseconds and the new state. Exactly four means that redraws do
  // not switch reporting again.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0], std::make_pair(uint64_t{kLoopStartMs * kMs}, true));
  EXPECT_EQ(changes[1], std::make_pair(uint64_t{(kLoopStartMs + 100) * kMs}, false)) << "help";
  EXPECT_EQ(changes[2], std::make_pair(uint64_t{(kLoopStartMs + 300) * kMs}, true)) << "back";
  EXPECT_EQ(changes[3], std::make_pair(uint64_t{(kLoopStartMs + 400) * kMs}, false)) << "ESC";
  EXPECT_FALSE(s.f.keyboard.reporting);
}

}  // namespace
}  // namespace lumivex_test
