// tolvane watch on the virtual clock: the inputs follow a script of changes
// in time, and the lines, the ending and the status are checked.
#include "tools/tolvane/watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "platform/fake/fake_platform.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The inputs as a script of changes: from each time (µs) on, that byte.
struct Pins {
  explicit Pins(platform::fake::FakeClock& clock) : clock_(clock) {}
  std::map<uint64_t, uint8_t> script{{0, 0}};
  uint8_t Read() const { return std::prev(script.upper_bound(clock_.NowUs()))->second; }

 private:
  platform::fake::FakeClock& clock_;
};

struct WatchRun {
  platform::fake::FakeClock clock;
  platform::fake::FakeSystem system;
  Pins pins{clock};
  volatile sig_atomic_t signal = 0;
  std::ostringstream out;

  int Run(const WatchOptions& options) {
    return Watch(
        options, clock, [this] { return pins.Read(); }, signal, out, system);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// A change is seen at the first look after it, a millisecond later at most,
// and stamped with that look's time; pins not watched make no line.
TEST(Watch, ALinePerChangeOfAWatchedPinUntilTheCount) {
  WatchRun w;
  w.pins.script = {{0, 0}, {2500, 0x20}, {4200, 0x24}, {7000, 0x04}};
  WatchOptions options;
  options.pins = 0x20;  // pin 15
  options.count = 2;
  EXPECT_EQ(w.Run(options), 0);
  EXPECT_THAT(w.Lines(), ElementsAre("3000 00100000 grounded: 15; changed: 15",
                                     "7000 00000100 grounded: 12; changed: 15"));
  EXPECT_TRUE(w.system.error_lines.empty());
}

TEST(Watch, JsonLinesNameTheGroundedAndTheChangedPins) {
  WatchRun w;
  w.pins.script = {{0, 0x01}, {1500, 0x81}};
  WatchOptions options;
  options.count = 1;
  options.json = true;
  EXPECT_EQ(w.Run(options), 0);
  EXPECT_THAT(w.Lines(),
              ElementsAre(R"({"t_us":2000,"inputs":129,"grounded":[10,17],"changed":[17]})"));
}

// The timeout's status: 1 when what was waited for did not come.
TEST(Watch, TheTimeoutEndsTheWatch) {
  struct Case {
    const char* name;
    std::map<uint64_t, uint8_t> script;
    std::optional<unsigned> count;
    int status;
    size_t lines;
  } cases[] = {
      {"nothing changes", {{0, 0}}, std::nullopt, 1, 0},
      {"a change, no count", {{0, 0}, {10000, 1}}, std::nullopt, 0, 1},
      {"fewer changes than the count", {{0, 0}, {10000, 1}}, 2, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchRun w;
    w.pins.script = c.script;
    WatchOptions options;
    options.count = c.count;
    options.timeout_ms = 50;
    EXPECT_EQ(w.Run(options), c.status);
    EXPECT_EQ(w.Lines().size(), c.lines);
    EXPECT_GE(w.clock.NowUs(), 50000u);
    EXPECT_LE(w.clock.NowUs(), 51000u);
  }
}

// A look that came late says so: a change shorter than the gap is lost.
TEST(Watch, ALateLookSaysChangesMayBeMissed) {
  WatchRun w;
  w.pins.script = {{0, 0}, {20000, 1}};
  bool stalled = false;
  WatchOptions options;
  options.count = 1;
  w.clock.before_wait = [&] {
    if (!stalled && w.clock.NowUs() >= 10000) {
      stalled = true;
      w.clock.Advance(8000);  // the machine was busy elsewhere
    }
  };
  EXPECT_EQ(w.Run(options), 0);
  ASSERT_EQ(w.system.error_lines.size(), 1u);
  EXPECT_THAT(w.system.error_lines[0], HasSubstr("no look at the pins for 9 ms"));
  EXPECT_THAT(w.system.error_lines[0], HasSubstr("may be missed"));
}

TEST(Watch, ASignalEndsItWith128PlusItsNumber) {
  WatchRun w;
  w.clock.before_wait = [&] {
    if (w.clock.NowUs() >= 3000) w.signal = SIGTERM;
  };
  EXPECT_EQ(w.Run(WatchOptions{}), 128 + SIGTERM);
  EXPECT_TRUE(w.Lines().empty());
}

}  // namespace
