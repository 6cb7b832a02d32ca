// Tepso, caterpillar and counter on the fake platform: the data register's
// values with their virtual times, the keys, the texts, the outputs left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "programs/Tepso/tepso.h"
#include "programs/caterpillar/caterpillar.h"
#include "programs/counter/counter.h"

namespace {

using platform::Screen;
using platform::fake::FakePlatform;
using platform::fake::kMs;
using platform::fake::RowText;
using ::testing::ElementsAre;

using Timeline = std::vector<std::pair<uint64_t, uint8_t>>;  // (virtual us, data written)

// InitPort waits 2000 ms on the virtual clock, so the programs' first port write falls at this
// time.
constexpr uint64_t kStartMs = 2000;  // after InitPort's pause

// One cycle's writes, as (ms into the cycle, value).
struct Cycle {
  // Runs from the cycle's first write to the next cycle's first, so it takes in the pause after
  // the last write: 1500 ms in kTepso, 300 ms in kCaterpillar.
  uint64_t length_ms;
  std::vector<std::pair<uint64_t, uint8_t>> writes;
};
const Cycle kTepso = {5500,
                      {{0, 1},
                       {500, 2},
                       {1000, 4},
                       {1500, 8},
                       {2000, 16},
                       {2500, 32},
                       {3000, 64},
                       {3500, 128},
                       {4000, 0}}};
// Three lit bits, 224 = 11100000, shift right every 100 ms; from 3 on they run off the low end,
// and the final 1 holds until the next cycle.
const Cycle kCaterpillar = {
    1000, {{0, 224}, {100, 112}, {200, 56}, {300, 28}, {400, 14}, {500, 7}, {600, 3}, {700, 1}}};

// The outputs cleared at the start, then `cycles` cycles.
Timeline Expected(const Cycle& cycle, int cycles) {
  // The clearing write and the first cycle's first write share the time 2000 ms, so the comparison
  // also fixes which of the two comes first.
  Timeline t = {{kStartMs * kMs, 0}};
  for (int n = 0; n < cycles; ++n) {
    for (const auto& [ms, value] : cycle.writes) {
      // Tepso's third cycle (n = 2) writes its 2 at 2000 + 2 * 5500 + 500 = 13500 ms.
      t.push_back({(kStartMs + n * cycle.length_ms + ms) * kMs, value});
    }
  }
  return t;
}

struct Demo {
  const char* name;
  int (*main_block)(platform::Platform&);
  const Cycle& cycle;
};
const Demo kDemos[] = {{"Tepso", TepsoMain, kTepso},
                       {"caterpillar", CaterpillarMain, kCaterpillar}};

TEST(WalkingDemos, OnlyEscQuitsAndIsLookedForOnceACycle) {
  struct Case {
    const char* name;
    // May hold NUL characters, so it is passed on with key_count; a plain C string would end at
    // the first one. A letter a-f right after \x1b would be taken into the escape.
    const char* keys;
    size_t key_count;
    int cycle_typed;  // typed during this cycle (0-based), a little after its start
    int cycles;       // cycles run
    const char* unread;
  } cases[] = {
      {"ESC ends the cycle it is typed in", "\x1b", 1, 0, 1, ""},
      {"ESC typed in the third cycle", "\x1b", 1, 2, 3, ""},
      {"another key is consumed and ignored; ESC behind it waits a cycle", "x\x1b", 2, 0, 2, ""},
      {"an extended key is read over two cycles", "\0;\x1b", 3, 0, 3, ""},
      {"an extended key of scan code 27 quits on its second character", "\0\x1b", 2, 0, 2, ""},
      {"keys behind ESC stay unread", "\x1bqq", 3, 0, 1, "qq"},
  };
  for (const Demo& demo : kDemos) {
    for (const Case& c : cases) {
      FakePlatform f;
      // 50 ms falls inside the first step of either demo, so the key is waiting when that cycle
      // looks for it: cycle 2 of Tepso gets it at 13050 ms.
      f.Key(kStartMs + c.cycle_typed * demo.cycle.length_ms + 50,
            std::string_view(c.keys, c.key_count));
      EXPECT_EQ(f.Run(demo.main_block), 0) << demo.name << ": " << c.name;
      EXPECT_EQ(f.port.DataTimeline(), Expected(demo.cycle, c.cycles))
          << demo.name << ": " << c.name;
      // ESC does not cut a cycle short: Tepso with one cycle ends at 2000 + 5500 + 1000 = 8500 ms.
      EXPECT_EQ(f.NowMs(), kStartMs + c.cycles * demo.cycle.length_ms + 1000)
          << demo.name << ": " << c.name << ": the closing line stays a second";
      EXPECT_EQ(f.keyboard.Unread(), c.unread) << demo.name << ": " << c.name;
      EXPECT_EQ(f.sink.restores, 1) << demo.name << ": RestoreTextMode at the end";
    }
  }
}

TEST(WalkingDemos, WhatTheOutputsShowAtTheEnd) {
  for (const Demo& demo : kDemos) {
    FakePlatform f;
    // Typed before the program starts, the key is still waiting at the first look, so exactly one
    // cycle runs.
    f.Key(0, "\x1b");
    f.Run(demo.main_block);
    EXPECT_EQ(f.port.data, demo.cycle.writes.back().second)
        << demo.name << (f.port.data ? ": output 0 left on" : ": all outputs off");
  }
}

// Keeps the screen as it stood at the program's last pause.
void KeepLastScreen(FakePlatform& f, Screen* screen) {
  // RestoreTextMode clears the screen before Run returns, so the text has to be copied during the
  // run; each pause overwrites the copy. Both f and screen must outlive the run.
  f.clock.before_wait = [&f, screen] {
    f.console.Present();
    *screen = f.console.screen();
  };
}

TEST(Tepso, TheScreenCyclesAndTheClosingLine) {
  FakePlatform f;
  Screen s;
  KeepLastScreen(f, &s);
  // 7600 ms is 100 ms into the second cycle, so two cycles run and the walking line appears twice.
  // The lower-case name still selects 0378.
  f.Args({"lpt1"}).Key(kStartMs + 5600, "\x1b");
  EXPECT_EQ(f.Run(TepsoMain), 0);
  const std::vector<std::string> rows = {
      "1.000 [03/12/97: Tepso   Demo] ",
      "USING Parallel Port at Address= 0378",
      "",
      "  Walking 1 DEMO: Blinks Output Bits. Needs Output cable, LEDs. ",
      "    Hit <ESC> to Quit (Takes a few seconds)  ",
      "Starting to walk a BIT up the LEDs",
      "Starting to walk a BIT up the LEDs",
      "************** Done: Exiting   ... Bye !! *************",
  };
  EXPECT_EQ(RowText(s, 1, 1, 31), rows[0]);
  EXPECT_NE(RowText(s, 1, 32, 10), std::string(10, ' ')) << "the credit follows directly";
  for (int row = 2; row <= 8; ++row) {
    std::string expected = rows[row - 1];
    expected.resize(80, ' ');
    EXPECT_EQ(RowText(s, row), expected) << "row " << row;
  }
  EXPECT_EQ(RowText(s, 9), std::string(80, ' '));
  EXPECT_EQ(s.At(1, 1).fg, platform::kDefaultColour) << "no colours set";
  EXPECT_EQ(f.screen().At(1, 1), platform::Cell{}) << "RestoreTextMode clears the screen";
}

TEST(Caterpillar, ItsLinesFollowTheStartUpMessages) {
  FakePlatform f;
  f.Key(0, "\x1b");
  EXPECT_EQ(f.Run(CaterpillarMain), 0);
  const std::vector<std::string> lines = f.Lines();
  // The first two lines are InitPort's fixed hints; with neither TOLVANE nor a parameter set it
  // prints no line about a choice. ASSERT stops here before the indexing can run past the end.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Tolvane Initialized with parallel port address = 0278");
  EXPECT_EQ(lines[3], " CATERPILLAR DEMO: Blinks Outputs: Needs Cable, LEDs.");
  EXPECT_EQ(lines[4], "   <ESC> to Quit ");
  EXPECT_EQ(lines[5], "************** Done: Exiting   ... Bye !! *************");
  EXPECT_EQ(f.sink.restores, 1);
}

TEST(Counter, CountsOnOutputs0To2UntilAnyKeyWhichStaysUnread) {
  struct Case {
    const char* name;
    uint64_t key_ms;
    std::string key;
    size_t writes;  // values written: 0, 1, 2 ...
    // The step under way is finished first: a key at 3100 comes after the writes at 2000, 2500 and
    // 3000, and the run ends at 3500.
    uint64_t end_ms;
  } cases[] = {
      {"a key during the start-up pause: one step", 100, "q", 1, 2500},
      {"a key within a step ends it", 3100, "q", 3, 3500},
      {"the count wraps from 7 to 0", 6700, "q", 10, 7000},
      {"an extended key", 2700, std::string("\0;", 2), 2, 3000},
  };
  for (const Case& c : cases) {
    FakePlatform f;
    f.Key(c.key_ms, c.key);
    EXPECT_EQ(f.Run(CounterMain), 0) << c.name;
    Timeline expected;
    for (size_t i = 0; i < c.writes; ++i) {
      expected.push_back({(kStartMs + 500 * i) * kMs, static_cast<uint8_t>(i % 8)});
    }
    EXPECT_EQ(f.port.DataTimeline(), expected) << c.name;
    EXPECT_EQ(f.NowMs(), c.end_ms) << c.name;
    // Ten writes end on 9 % 8 = 1. The number of writes must be at least 1, or the unsigned
    // subtraction wraps.
    EXPECT_EQ(f.port.data, (c.writes - 1) % 8) << c.name << ": the last count stays on";
    EXPECT_EQ(f.keyboard.Unread(), c.key) << c.name;
    EXPECT_EQ(f.Lines().back(), "3 Bit Counter: Drives Output bits 0,1,2 ") << c.name;
    EXPECT_EQ(f.sink.restores, 0) << c.name << ": no RestoreTextMode";
  }
}

}  // namespace
