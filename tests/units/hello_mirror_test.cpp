/*
 * Runs HelloMain and MirrorMain from start to end on a fake platform, with pins and keys scripted
 * on a virtual clock, and checks the console lines and port writes left behind. Mirror loops until
 * a key is waiting and does not read it, so each of its tests schedules one to end the run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "programs/hello/hello.h"
#include "programs/mirror/mirror.h"

namespace {

using platform::fake::FakePlatform;
using platform::fake::kMs;
using ::testing::Each;
using ::testing::ElementsAre;

constexpr uint8_t kPin15 = 1 << 5;

TEST(Hello, GreetsTwoSecondsAfterTheAnnouncement) {
  FakePlatform f;
  f.Args({"lptm", "extra"});
  EXPECT_EQ(f.Run(HelloMain), 0);
  const std::vector<std::string> lines = f.Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "COMMAND LINE PARAMETER WAS =>lptm<=");
  EXPECT_EQ(lines[3], "Tolvane Initialized with parallel port address = 03BC");
  EXPECT_EQ(lines[4], "Hello World.");
  EXPECT_EQ(f.NowMs(), 2000u);
  EXPECT_TRUE(f.port.log.empty()) << "hello neither reads nor writes the port";
}

TEST(Mirror, PinThreeFollowsPin15OnEveryPass) {
  FakePlatform f;
  f.keyboard.poll_cost_us = 1 * kMs;  // a pass takes a virtual millisecond
  // Passes start after the two-second pause, one per millisecond from 2000 to 2014. The pin
  // changes at 2005 and 2010 therefore split the 15 writes into three groups of five.
  f.Ground(0, kPin15).Ground(2005, 0).Ground(2010, kPin15).Key(2014, "q");
  EXPECT_EQ(f.Run(MirrorMain), 0);
  EXPECT_EQ(f.Lines().back(), "Hello World.");
  const std::vector<uint8_t> writes = f.port.DataWrites();
  ASSERT_EQ(writes.size(), 15u);
  EXPECT_THAT(std::vector<uint8_t>(writes.begin(), writes.begin() + 5), Each(0x02));
  EXPECT_THAT(std::vector<uint8_t>(writes.begin() + 5, writes.begin() + 10), Each(0x00));
  EXPECT_THAT(std::vector<uint8_t>(writes.begin() + 10, writes.end()), Each(0x02));
  EXPECT_EQ(f.keyboard.Unread(), "q") << "the key stays unread";
}

TEST(Mirror, OtherPinsHaveNoEffect) {
  FakePlatform f;
  // The complement of 0x20 is 0xDF: every input but pin 15 is grounded.
  f.Ground(0, static_cast<uint8_t>(~kPin15)).Key(0, "x");
  EXPECT_EQ(f.Run(MirrorMain), 0);
  EXPECT_THAT(f.port.DataWrites(), ElementsAre(0x00));
}

TEST(Mirror, AKeyTypedDuringTheStartUpPauseGivesExactlyOnePass) {
  FakePlatform f;
  // The key arrives 1500 ms before the loop starts, yet one write appears because a pass writes
  // before it looks for a key.
  f.Ground(0, kPin15).Key(500, "k");
  EXPECT_EQ(f.Run(MirrorMain), 0);
  EXPECT_THAT(f.port.DataWrites(), ElementsAre(0x02))
      << "the first pass also drives pins 2, 4-9 low";
  EXPECT_EQ(f.keyboard.Unread(), "k");
}

}  // namespace
