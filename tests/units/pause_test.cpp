// Pauses end at deadlines on the virtual clock: back to back they keep to
// their places whatever work runs between, a stall or a long stretch of work
// restarts the count, and a blocking call restarts the chain where it returns.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "tolvane/tolvane.h"

namespace {

using platform::fake::FakePlatform;
using platform::fake::kMs;

struct Step {
  enum Kind { kWork, kPause, kRun, kKeyWait } kind;
  uint64_t amount;  // work, run: µs; pause: ms; key wait: the key's arrival in µs
};
Step Work(uint64_t us) {
  return {Step::kWork, us};
}
Step Pause(uint64_t ms) {
  return {Step::kPause, ms};
}
Step RunFor(uint64_t us) {
  return {Step::kRun, us};
}
Step KeyAt(uint64_t us) {
  return {Step::kKeyWait, us};
}

TEST(Pause, EndsAtDeadlines) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<uint64_t> ends_us;  // where each pause ends
  };
  const std::vector<Case> cases = {
      {"the first pause counts from its call", {Work(300), Pause(100)}, {100300}},
      {"back to back, the work between comes out of the next pause",
       {Pause(100), Work(300), Pause(100), Work(999), Pause(100), Pause(100)},
       {100000, 200000, 300000, 400000}},
      {"a pause of 0 keeps the chain",
       {Pause(100), Pause(0), Work(10), Pause(0), Pause(100)},
       {100000, 100000, 100010, 200010}},
      {"work as long as the new pause: it counts from its call",
       {Pause(100), Work(99999), Pause(100), Work(100000), Pause(100)},
       {100000, 200000, 400000}},
      {"a short pause after a long one, with work between",
       {Pause(500), Work(999), Pause(1), Work(1000), Pause(1)},
       {500000, 501000, 503000}},
      {"after a stall, one pause from its call and no burst",
       {Pause(1), Pause(1), Work(5000000), Pause(1), Pause(1), Pause(1)},
       {1000, 2000, 5003000, 5004000, 5005000}},
      {"a program's run restarts the chain where it returns",
       {Pause(500), RunFor(30000), Pause(500), Pause(500)},
       {500000, 1030000, 1530000}},
      {"a key's read restarts the chain: the next pause counts from the read",
       {Pause(100), KeyAt(120000), Pause(100), KeyAt(0), Work(50), Pause(100)},
       {100000, 220000, 320000}},
      {"work after a key's read longer than the pause: it counts from its call",
       {KeyAt(10000), Work(100000), Pause(100)},
       {210000}},
  };
  for (const Case& c : cases) {
    FakePlatform f;
    for (const Step& s : c.steps) {
      switch (s.kind) {
        case Step::kWork:
          f.clock.Advance(s.amount);
          break;
        case Step::kPause:
          f.clock.PauseMs(static_cast<uint16_t>(s.amount));
          break;
        case Step::kRun:
          f.launcher.on_run = [&s](const platform::fake::Launch&) {
            return platform::fake::FakeLauncher::Outcome{0, 0, s.amount};
          };
          f.launcher.RunProgram("speak.exe", "");
          break;
        case Step::kKeyWait:
          f.keyboard.Add(s.amount, "k");
          f.keyboard.NextKey();
          break;
      }
    }
    std::vector<uint64_t> ends;
    for (const auto& p : f.clock.pauses) ends.push_back(p.ends_us);
    EXPECT_EQ(ends, c.ends_us) << c.name;
  }
}

// A blink whose port writes take time keeps every edge in its place: the
// twentieth cycle ends exactly 20 periods after the first edge.
TEST(Pause, BlinkEdgesDoNotDriftWithTheWorkBetween) {
  FakePlatform f;
  f.port.access_cost_us = 37;
  Tolvane tolvane(f.platform(), 0x378);
  f.Run([&tolvane](platform::Platform&) {
    tolvane.InitPort();
    tolvane.BlinkBit(7, 20, 200);
    return 0;
  });
  const auto writes = f.port.DataTimeline();
  ASSERT_EQ(writes.size(), 40u);
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].first - writes[0].first, i * 100 * kMs) << "edge " << i;
  }
  EXPECT_EQ(f.clock.pauses.back().ends_us, writes[0].first + 40 * 100 * kMs);
}

}  // namespace
