// The real programs on the simulated port, in a real terminal (a private
// tmux server), with pinboard as the wiring. Every run has a timeout and a
// private runtime directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/common/pinboard_json.h"
#include "tests/common/tmux_session.h"

namespace {

using kit_test::Bin;
using kit_test::JsonField;
using kit_test::Shell;
using kit_test::Slurp;
using kit_test::TmuxSession;
using ::testing::HasSubstr;

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// pinboard on the session's simulated port.
std::string Pinboard(const TmuxSession& w, const std::string& args) {
  return Shell(w.Env("") + Bin("pinboard") + " " + args).out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(EndToEnd, HelloGreetsAfterTwoSecondsAndEndsWith0) {
  TmuxSession w;
  ASSERT_TRUE(w.Start(Bin("hello")));
  EXPECT_EQ(w.ExitStatus(), 0);
  EXPECT_GE(w.RunMs(), 2000);
  const std::string screen = w.Text();
  EXPECT_THAT(screen, HasSubstr("Tolvane Initialized with parallel port address = 0278"));
  EXPECT_THAT(screen, HasSubstr("Hello World."));
}

TEST_F(EndToEnd, MirrorFollowsPin15AndEndsOnAKey) {
  TmuxSession w;
  const std::string trace = w.Path("mirror.vcd");
  ASSERT_TRUE(w.Start("TOLVANE_TRACE=" + trace + " " + Bin("mirror")));
  auto data = [&w] { return JsonField(Pinboard(w, "LPT2 show --json"), "data"); };
  ASSERT_TRUE(kit_test::WaitUntil([&] {
    return JsonField(Pinboard(w, "LPT2 show --json"), "control_writes") != "0";
  })) << "mirror's loop never read the inputs";
  EXPECT_EQ(data(), "0");
  Pinboard(w, "LPT2 ground 15");
  EXPECT_TRUE(kit_test::WaitUntil([&] { return data() == "2"; })) << "pin 3 did not go high";
  Pinboard(w, "LPT2 open 15");
  EXPECT_TRUE(kit_test::WaitUntil([&] { return data() == "0"; })) << "pin 3 did not go low";
  w.Keys("q");
  EXPECT_EQ(w.ExitStatus(), 0);

  const std::string vcd = Slurp(trace);
  ASSERT_FALSE(vcd.empty());
  EXPECT_EQ(vcd.back(), '\n') << "the trace ends whole";
  EXPECT_THAT(vcd, HasSubstr("\n1B\n")) << "data1 (pin 3) went high in the trace";
}

TEST_F(EndToEnd, AFailedConsoleWriteEndsWith101AndOneLine) {
  TmuxSession w;
  ASSERT_TRUE(w.Start(Bin("hello") + " >/dev/full 2>" + w.Path("err")));
  EXPECT_EQ(w.ExitStatus(), 101);
  const std::string err = w.File("err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("101"));
}

TEST_F(EndToEnd, ABackendNotAllowedEndsWith2AndOneLine) {
  TmuxSession w;
  const auto [rc, out] =
      Shell(w.Env("TOLVANE_BACKEND=bogus") + Bin("hello") + " </dev/null 2>" + w.Path("err"));
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out, "") << "nothing before the settings are good";
  const std::string err = w.File("err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("TOLVANE_BACKEND=bogus is not allowed; use one of: auto, ppdev"));
}

TEST_F(EndToEnd, WithoutAPortTheStartSaysItRunsOnTheSimulatedPort) {
  if (Shell("ls /proc/sys/dev/parport 2>/dev/null | grep -q parport").status == 0) {
    GTEST_SKIP() << "this machine has a parallel port";
  }
  TmuxSession w;
  const auto [rc, out] = Shell(w.Env("") + Bin("hello") + " </dev/null 2>" + w.Path("err"));
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(out, HasSubstr("Hello World."));
  const std::string err = w.File("err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("No parallel port at LPT2 (0278): using the simulated port"));
}

}  // namespace
