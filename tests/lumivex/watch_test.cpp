/*
 * Drives the watch board in two ways and checks the text screen it draws and the state of a fake
 * simulated port. The first tests call Draw, Key and Click on a Board themselves and then look at
 * cells or at the port's pins. The loop tests let RunWatchBoard run on a virtual clock, where
 * hooks change the port or copy the screen at chosen times; hooks and keys must therefore be set
 * before Run. Small readers turn cells into words, so the tests compare text and not colours.
 */
#include "tools/pinboard/watch.h"

#include <gtest/gtest.h>

#include <map>

#include "fake_sim_port.h"
#include "platform/fake/fake_platform.h"

namespace lumivex_test {
namespace {

using pinboard::WatchBoard;
using platform::Screen;
using platform::fake::FakePlatform;
using platform::fake::kMs;
using platform::fake::RowText;

constexpr uint8_t kBlock = 219;
constexpr uint8_t kLightRed = 12, kDarkGrey = 8, kGreen = 2;

// A board drawn on the console of a fake platform.
struct Board {
  Board() : board(port, "0378", f.console) {}
  // f and port stand before board because members are built in this order, and the board's
  // constructor is handed both.
  FakePlatform f;
  FakeSimPort port;
  WatchBoard board;
  const Screen& Drawn() {
    board.Draw();
    return f.screen();
  }
};

// "lit", "dark" or "?" for the LED of output bit `bit`.
std::string Led(const Screen& s, int bit) {
  const platform::Cell centre = s.At(WatchBoard::ItemColumn(bit) + 2, WatchBoard::kLedRow);
  if (centre.ch != kBlock) return "?";
  return centre.fg == kLightRed ? "lit" : centre.fg == kDarkGrey ? "dark" : "?";
}

// The switch's word: "GND" or "open".
std::string Switch(const Screen& s, int bit) {
  const std::string word = RowText(s, WatchBoard::kSwitchRow, WatchBoard::ItemColumn(bit), 6);
  // The word is compared with its padding over all six columns, and GND must also have the green
  // background in its first column, or the answer is "?".
  if (word == " GND  ")
    return s.At(WatchBoard::ItemColumn(bit), WatchBoard::kSwitchRow).bg == kGreen ? "GND" : "?";
  return word == " open " ? "open" : "?";
}

std::string Level(const Screen& s, int bit) {
  return RowText(s, 17, WatchBoard::ItemColumn(bit), 6);
}

TEST(WatchBoard, ShowsOutputsAsLedsAndInputsAsSwitchesWithTheirLevels) {
  Board b;
  b.port.Write(platform::kDataRegister, 0x81);
  // Bit 7 is both written and grounded while bit 0 is only written, so a board that mixed up
  // outputs and inputs would show bit 0 as GND.
  b.port.SetGrounded(0x80);
  const Screen& s = b.Drawn();
  EXPECT_NE(RowText(s, 1, 1, 80).find("simulated port 0378"), std::string::npos);
  for (int bit = 7; bit >= 0; --bit) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    EXPECT_EQ(Led(s, bit), bit == 7 || bit == 0 ? "lit" : "dark");
    // find gives the offset within the six columns: bit 7 is output pin 9, one digit at offset 2,
    // and input pin 17, two digits starting at offset 1.
    EXPECT_EQ(RowText(s, 5, WatchBoard::ItemColumn(bit), 6).find(std::to_string(bit + 2)), 2u);
    EXPECT_EQ(RowText(s, 13, WatchBoard::ItemColumn(bit), 6).find(std::to_string(bit + 10)), 1u);
    EXPECT_EQ(Switch(s, bit), bit == 7 ? "GND" : "open");
    EXPECT_EQ(Level(s, bit), bit == 7 ? " low  " : " high ");
  }
  EXPECT_EQ(WatchBoard::ItemColumn(0) + WatchBoard::kItemWidth - 1, 75) << "fits 80 columns";
  EXPECT_NE(RowText(s, 9, 1, 80).find("data = 0x81 129"), std::string::npos);
  EXPECT_NE(RowText(s, 18, 1, 80).find("reads input bits 0x80"), std::string::npos);
  EXPECT_EQ(RowText(s, WatchBoard::kFloatRow, 11, 5), " off ");
}

TEST(WatchBoard, FloatMakesOpenPins11And12ReadLow) {
  Board b;
  b.port.SetFloat(true);
  const Screen& s = b.Drawn();
  for (int bit = 0; bit <= 7; ++bit) {
    EXPECT_EQ(Switch(s, bit), "open");
    // Bits 1 and 2 are pins 11 and 12, hence 0x06 below; the switches stay open, so the low level
    // comes from the float option alone.
    EXPECT_EQ(Level(s, bit), bit == 1 || bit == 2 ? " low  " : " high ") << "pin " << bit + 10;
  }
  EXPECT_EQ(RowText(s, WatchBoard::kFloatRow, 11, 5), " on  ");
  EXPECT_NE(RowText(s, 18, 1, 80).find("reads input bits 0x06"), std::string::npos);
}

TEST(WatchBoard, KeysToggleSwitchesFloatResetAndClose) {
  struct Case {
    const char* name;
    std::string keys;
    uint8_t grounded;
    bool floating;
    int resets;
    bool closed;
  } cases[] = {
      {"0 grounds pin 10", "0", 0x01, false, 0, false},
      {"7 grounds pin 17", "7", 0x80, false, 0, false},
      {"a second press opens it again", "33", 0x00, false, 0, false},
      {"several pins", "157", 0xA2, false, 0, false},
      {"f and F both toggle the float option", "fF", 0x00, false, 0, false},
      {"f floats", "f", 0x00, true, 0, false},
      {"r resets the port", "25fr", 0x00, false, 1, false},
      {"8, 9 and letters do nothing", "89xP ", 0x00, false, 0, false},
      {"q closes", "q", 0x00, false, 0, true},
      {"Q closes", "Q", 0x00, false, 0, true},
      {"ESC closes", "\x1b", 0x00, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.port.Write(platform::kDataRegister, 0x55);
    // Each key acts on the port at once, without a Draw. For "157" bits 1, 5 and 7 add up to 0x02
    // + 0x20 + 0x80 = 0xA2.
    for (char ch : c.keys) b.board.Key(static_cast<uint8_t>(ch));
    EXPECT_EQ(b.port.Pins().grounded, c.grounded);
    EXPECT_EQ(b.port.Pins().floating, c.floating);
    EXPECT_EQ(b.port.resets, c.resets);
    EXPECT_EQ(b.board.Closed(), c.closed);
    EXPECT_EQ(b.port.Data(), c.resets ? 0x00 : 0x55) << "the outputs belong to the programs";
  }
}

// The hits lie between the number in row 13 and the level in row 17, at offsets 0 to 5 of an item;
// offset 6 is already the gap. Click takes the column first, RowText the row first.
TEST(WatchBoard, ClicksOnASwitchOrTheFloatLine) {
  struct Case {
    const char* name;
    int column, row;
    uint8_t grounded;
    bool floating;
  } cases[] = {
      {"on pin 17's switch word", WatchBoard::ItemColumn(7), WatchBoard::kSwitchRow, 0x80, false},
      {"on pin 10's last column", WatchBoard::ItemColumn(0) + 5, WatchBoard::kSwitchRow + 1, 0x01,
       false},
      {"on pin 13's number", WatchBoard::ItemColumn(3) + 1, 13, 0x08, false},
      {"on pin 13's level", WatchBoard::ItemColumn(3) + 1, 17, 0x08, false},
      {"between two switches", WatchBoard::ItemColumn(4) + 6, WatchBoard::kSwitchRow, 0x00, false},
      {"on an LED", WatchBoard::ItemColumn(4) + 2, WatchBoard::kLedRow, 0x00, false},
      {"on the float line", 3, WatchBoard::kFloatRow, 0x00, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    b.board.Click(c.column, c.row);
    EXPECT_EQ(b.port.Pins().grounded, c.grounded);
    EXPECT_EQ(b.port.Pins().floating, c.floating);
  }
}

// The board's loop on the fake clock and keyboard, with the screen kept at
// chosen virtual times and another program's changes made at others.
struct Loop {
  Loop() : board(port, "0278", f.console) {
    std::function<void()> present = f.clock.before_wait;
    // Chained, so the fake's own before_wait still runs, and runs first: a hook's snapshot follows
    // it. The lambda holds this, so a Loop must stay where it was built.
    f.clock.before_wait = [this, present] {
      present();
      // A hook runs at the first wait at or after its time, in time order: the snapshot for 99
      // still comes before the write for 100 if one wait makes both due.
      while (!hooks.empty() && hooks.begin()->first <= f.clock.NowUs()) {
        auto fn = std::move(hooks.begin()->second);
        hooks.erase(hooks.begin());
        fn();
      }
    };
    f.clock.limit_us = 10'000 * kMs;
  }
  void At(uint64_t ms, std::function<void()> fn) { hooks.emplace(ms * kMs, std::move(fn)); }
  void SnapAt(uint64_t ms) {
    At(ms, [this, ms] { snaps[ms] = f.screen(); });
  }
  void Run() { pinboard::RunWatchBoard(board, port, f.console, f.keyboard, f.clock); }
  FakePlatform f;
  FakeSimPort port;
  WatchBoard board;
  std::multimap<uint64_t, std::function<void()>> hooks;
  std::map<uint64_t, Screen> snaps;
};

TEST(WatchLoop, AChangeFromAnotherProgramShowsWithinTwoMilliseconds) {
  Loop l;
  l.At(100, [&l] { l.port.Write(platform::kDataRegister, 0x04); });
  l.SnapAt(99);
  l.SnapAt(102);
  l.At(200, [&l] { l.port.SetGrounded(0x10); });
  l.SnapAt(202);
  l.f.Key(300, "q");
  l.Run();
  EXPECT_EQ(Led(l.snaps.at(99), 2), "dark");
  EXPECT_EQ(Led(l.snaps.at(102), 2), "lit");
  EXPECT_EQ(Switch(l.snaps.at(102), 4), "open");
  EXPECT_EQ(Switch(l.snaps.at(202), 4), "GND");
  EXPECT_EQ(l.f.NowMs(), 300u) << "q closes the board at once";
  EXPECT_EQ(l.f.sink.restores, 1) << "the text mode is restored";
  EXPECT_EQ(l.port.Data(), 0x04);
}

TEST(WatchLoop, WaitsTwoMillisecondsBetweenLooksAndIgnoresExtendedKeys) {
  Loop l;
  // Built from single characters because a literal that starts with a zero byte would end there.
  l.f.Key(50, std::string{'\0', 59} + "1");
  l.SnapAt(52);
  l.f.Key(60, std::string{'\0', 16});  // 16 is no q when it is a scan code
  l.f.Key(70, "\x1b");
  l.Run();
  EXPECT_EQ(Switch(l.snaps.at(52), 1), "GND") << "the key's change is drawn";
  EXPECT_EQ(l.port.Pins().grounded, 0x02) << "F1 did nothing, 1 grounded pin 11";
  // Ending at 70 and not at 60 shows that the 16 after the zero byte was not taken for a key of
  // its own.
  EXPECT_EQ(l.f.NowMs(), 70u);
  EXPECT_TRUE(l.f.keyboard.Unread().empty());
  for (const auto& pause : l.f.clock.pauses) EXPECT_EQ(pause.ms, 2);
}

}  // namespace
}  // namespace lumivex_test
