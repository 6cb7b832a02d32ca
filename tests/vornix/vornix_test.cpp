/*
 * Runs VornixMain on the fake platform with scripted pins and one key, then compares sounds,
 * drawings, screen and end time with exact values. Events merges the recorded tones and pauses
 * into one list in time order for the timing tests. The expected times follow from one pass: a
 * look at the keyboard, 400 ms for the alarm if it sounds, 200 for the chirp, 1000 for a drawing,
 * then 100. A key found at the look still lets that pass finish. KeepLastScreen saves the text
 * before the program clears it.
 */
#include "programs/Vornix/vornix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace {

using platform::Screen;
using platform::fake::FakePlatform;
using platform::fake::FakeSpeaker;
using platform::fake::kMs;
using platform::fake::RowText;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Input bits as pins: bit n is pin 10 + n, set while grounded.
constexpr uint8_t kPin11 = 1 << 1;  // input 1: the alarm
constexpr uint8_t kPin12 = 1 << 2;  // input 2: the chirp

// What a run did, in time order: "alarm@2000" and "chirp@2400" for each cue
// (told apart by their tones), "draw@2600" for each drawing (the 1000 ms
// pause that follows it).
std::vector<std::string> Events(const FakePlatform& f) {
  std::vector<std::pair<uint64_t, std::string>> events;
  const std::vector<FakeSpeaker::Tone>& tones = f.speaker.tones;
  for (size_t i = 0; i < tones.size();) {
    // 0 Hz is silence and ends a cue; two cues without one between them would merge into an "other
    // cue".
    if (tones[i].hz == 0) {
      ++i;
      continue;
    }
    size_t j = i;
    std::vector<uint16_t> hz;
    while (j < tones.size() && tones[j].hz != 0) hz.push_back(tones[j++].hz);
    const std::vector<uint16_t> alarm = {880, 440, 880, 440, 880, 440, 880, 440};
    const std::vector<uint16_t> chirp = {880, 900, 1000, 1200};
    const char* name = hz == alarm ? "alarm" : hz == chirp ? "chirp" : "other cue";
    events.push_back({tones[i].at_us, name});
    i = j;
  }
  for (const auto& pause : f.clock.pauses) {
    // The length alone marks a drawing: InitPort's 2000 ms and the 100 ms at a pass's end are
    // passed over, and another 1000 ms pause would be counted as a drawing.
    if (pause.ms == 1000) events.push_back({pause.at_us, "draw"});
  }
  // Tones were added before pauses, and a stable sort keeps that order when times are equal.
  std::stable_sort(events.begin(), events.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [at, what] : events) out.push_back(what + "@" + std::to_string(at / kMs));
  return out;
}

// Keeps the screen as it stood at the program's last pause.
void KeepLastScreen(FakePlatform& f, Screen* screen) {
  f.clock.before_wait = [&f, screen] {
    f.console.Present();
    *screen = f.console.screen();
  };
}

TEST(Vornix, CuesAndDrawingsPassByPass) {
  struct Case {
    const char* name;
    uint8_t grounded;
    uint64_t key_ms;
    std::vector<std::string> events;
    // Both off with the key at 2001: the first pass takes 400 + 200 + 1000 + 100 and ends at 3700;
    // the key is seen there, and a pass without a drawing adds 700, giving 4400.
    uint64_t end_ms;
  } cases[] = {
      {"both inputs on: silent, 100 ms a pass after the first drawing",
       kPin11 | kPin12,
       2500,
       {"draw@2000"},
       3200},
      {"input 1 off: the alarm on every pass, before the first drawing",
       kPin12,
       3600,
       {"alarm@2000", "draw@2400", "alarm@3500", "alarm@4000"},
       4500},
      {"input 2 off: the chirp on every pass",
       kPin11,
       2100,
       {"chirp@2000", "draw@2200", "chirp@3300"},
       3600},
      {"both off: the alarm, then the chirp; a key typed early gives one pass",
       0,
       0,
       {"alarm@2000", "chirp@2400", "draw@2600"},
       3700},
      {"both off, the key just after a pass's look at the keyboard",
       0,
       2001,
       {"alarm@2000", "chirp@2400", "draw@2600", "alarm@3700", "chirp@4100"},
       4400},
  };
  for (const Case& c : cases) {
    FakePlatform f;
    f.Ground(0, c.grounded).Key(c.key_ms, "k");
    EXPECT_EQ(f.Run(VornixMain), 0) << c.name;
    EXPECT_THAT(Events(f), ElementsAreArray(c.events)) << c.name;
    EXPECT_EQ(f.NowMs(), c.end_ms) << c.name;
    EXPECT_EQ(f.keyboard.Unread(), "k") << c.name << ": the key stays unread";
    EXPECT_EQ(f.speaker.tones.back().hz, 0) << c.name;
    EXPECT_THAT(f.port.DataWrites(), ElementsAre(0)) << c.name << ": outputs cleared once";
    EXPECT_EQ(f.sink.restores, 1) << c.name << ": RestoreTextMode at the end";
  }
}

TEST(Vornix, AChangeOfAnyInputRedrawsAndCostsASecond) {
  for (int bit = 0; bit < 8; ++bit) {
    const uint8_t before = kPin11 | kPin12;
    const uint8_t after = before ^ static_cast<uint8_t>(1 << bit);
    FakePlatform f;
    Screen last;
    KeepLastScreen(f, &last);
    // 2500 is inside the first drawing's pause, so the change is first seen by the pass at 3100;
    // the key at 4000 comes after that look and leaves time for the second drawing.
    f.Ground(0, before).Ground(2500, after).Key(4000, "k");
    EXPECT_EQ(f.Run(VornixMain), 0);
    std::vector<std::string> events = Events(f);
    // Alarms and chirps repeat on each pass while their input is off, so only the drawings are
    // compared.
    events.erase(std::remove_if(events.begin(), events.end(),
                                [](const std::string& e) { return e.rfind("draw", 0) != 0; }),
                 events.end());
    // Inputs 1 and 2 sound their cue first.
    const int cue_ms = bit == 1 ? 400 : bit == 2 ? 200 : 0;
    EXPECT_THAT(events, ElementsAre("draw@2000", "draw@" + std::to_string(3100 + cue_ms)))
        << "bit " << bit;
    std::string bits = "00000110";
    // Bit 7 is leftmost, so bit 2 is character 5 and its flip gives 00000010.
    bits[7 - bit] = bits[7 - bit] == '1' ? '0' : '1';
    EXPECT_EQ(RowText(last, 7, 1, 25), "INPUT  BITS NOW: " + bits) << "bit " << bit;
  }
}

TEST(Vornix, AnInputThatGoesOffAndOnBetweenTwoLooksIsNeverSeen) {
  FakePlatform f;
  // Passes look at 3100 and 3200; input 1 is off only from 3150 to 3180, so neither the alarm nor
  // a redraw follows.
  f.Ground(0, kPin11 | kPin12).Ground(3150, kPin12).Ground(3180, kPin11 | kPin12).Key(3300, "k");
  EXPECT_EQ(f.Run(VornixMain), 0);
  EXPECT_THAT(Events(f), ElementsAre("draw@2000"));
}

TEST(Vornix, TheScreenRowsAndColumns) {
  FakePlatform f;
  Screen s;
  KeepLastScreen(f, &s);
  // 0x86 grounds inputs 1, 2 and 7: the first two keep the cues silent, the third makes bit 7
  // differ from bit 0. The waiting key limits the run to one pass.
  f.Args({"LPTM"}).Ground(0, 0x86).Key(0, std::string_view("\0;", 2));
  EXPECT_EQ(f.Run(VornixMain), 0);
  EXPECT_EQ(f.keyboard.Unread(), std::string("\0;", 2)) << "an extended key, left unread";

  const char* rows[] = {
      "VORNIX looks for input bits from alarms",
      "",
      "                BIT NUMBERS",
      "                 76543210",
      "                 --------",
      "OUTPUT BITS NOW: 00000000",
      "INPUT  BITS NOW: 10000110",
  };
  for (int row = 1; row <= 7; ++row) {
    std::string expected = rows[row - 1];
    expected.resize(80, ' ');
    EXPECT_EQ(RowText(s, row), expected) << "row " << row;
  }
  EXPECT_EQ(s.At(18, 4).ch, '7');
  EXPECT_EQ(s.At(18, 7).ch, '1') << "bit 7 at column 18";
  EXPECT_EQ(s.At(25, 4).ch, '0');
  EXPECT_EQ(s.At(24, 7).ch, '1');
  EXPECT_EQ(s.At(25, 7).ch, '0') << "bit 0 at column 25";
  EXPECT_EQ(s.CursorColumn(), 1);
  EXPECT_EQ(s.CursorRow(), 8);

  EXPECT_EQ(s.At(1, 24).ch, ' ');
  // The title's columns add up: 30 characters from column 2, the credit's 22 from 32, the last 24
  // from 54 to 77.
  EXPECT_EQ(RowText(s, 24, 2, 30), "VORNIX  V:1.000 [04/28/97:  ] ");
  EXPECT_EQ(RowText(s, 24, 54, 24), "    Port Address = X03BC") << "the credit is 22 characters";
  EXPECT_NE(s.At(32, 24).ch, ' ') << "the credit starts at column 32";
  EXPECT_EQ(RowText(s, 24, 78, 3), "   ") << "the title ends at column 77";
  for (int row : {8, 23, 25}) EXPECT_EQ(RowText(s, row), std::string(80, ' ')) << "row " << row;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(s.At(column, row).fg, 14) << column << "," << row;
      ASSERT_EQ(s.At(column, row).bg, 1) << column << "," << row;
    }
  }
  EXPECT_EQ(f.screen().At(1, 1), platform::Cell{}) << "RestoreTextMode clears the screen";
}

}  // namespace
