// The multiplexers around a program, from the environment and the process
// ancestry: GNU screen and tmux started inside each other each leave the
// outer one's variable set, so where both are set the nearer server process
// is the innermost; a screen anywhere around counts for the mouse.
#include "platform/linux/terminal/multiplexer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "tests/port/temp_dir.h"

namespace {

using platform::linux_os::GnuScreenAround;
using platform::linux_os::InnermostMultiplexer;
using platform::linux_os::Multiplexer;
using platform::linux_os::MultiplexerEnv;

// The test's process tree, from the program (pid 100) up: 100 -> 90 -> 80
// -> 70 -> 1. Unlisted pids have no known parent.
pid_t Parent(pid_t pid) {
  static const std::map<pid_t, pid_t> kTree = {{100, 90}, {90, 80}, {80, 70}, {70, 1}};
  const auto it = kTree.find(pid);
  return it == kTree.end() ? 0 : it->second;
}

struct Case {
  const char* name;
  MultiplexerEnv env;
  Multiplexer innermost;
  bool screen_around;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class Multiplexers : public ::testing::TestWithParam<Case> {};

TEST_P(Multiplexers, InnermostIsTheNearerServerAndScreenCountsFromAnywhere) {
  EXPECT_EQ(InnermostMultiplexer(GetParam().env, 100, Parent), GetParam().innermost);
  EXPECT_EQ(GnuScreenAround(GetParam().env), GetParam().screen_around);
}

INSTANTIATE_TEST_SUITE_P(
    Nestings, Multiplexers,
    ::testing::Values(
        Case{"Neither", {"", "", "xterm-256color"}, Multiplexer::kNone, false},
        // Across su or ssh, where STY is gone, TERM still names screen.
        Case{"ScreenByTermAlone", {"", "", "screen.xterm-256color"}, Multiplexer::kGnuScreen, true},
        // TERM set to something else inside screen.
        Case{"ScreenByStyAlone", {"90.kit", "", "xterm"}, Multiplexer::kGnuScreen, true},
        // tmux's panes are TERM=screen under many settings.
        Case{"TmuxWithTermScreen",
             {"", "/tmp/tmux-0/default,90,0", "screen"},
             Multiplexer::kTmux,
             false},
        // screen (pid 90) started inside tmux (pid 70): TMUX was inherited.
        Case{"ScreenInsideTmux",
             {"90.kit", "/tmp/tmux-0/default,70,0", "screen"},
             Multiplexer::kGnuScreen,
             true},
        // tmux (pid 80) started inside screen (pid 70), TERM as many set it:
        // its keys, but the screen outside it still sees a mouse mode.
        Case{"TmuxInsideScreen",
             {"70.kit", "/tmp/tmux-0/default,80,0", "screen-256color"},
             Multiplexer::kTmux,
             true},
        // TERM set over in the inner one: the ancestry alone tells.
        Case{"TmuxInsideScreenTermXterm",
             {"70.kit", "/tmp/tmux-0/default,80,0", "xterm"},
             Multiplexer::kTmux,
             true},
        Case{"ScreenInsideTmuxTermXterm",
             {"90.kit", "/tmp/tmux-0/default,70,0", "xterm"},
             Multiplexer::kGnuScreen,
             true},
        // A socket path with commas in it: the pid is the field before the last.
        Case{"TmuxSocketWithCommas",
             {"70.kit", "/tmp/a,b,c/sock,90,2", "screen"},
             Multiplexer::kTmux,
             true},
        // Neither server is an ancestor (processes hidden, or variables carried
        // over): TERM tmux* is tmux, anything else screen.
        Case{"NeitherMetTermTmux",
             {"5.kit", "/tmp/t,6,0", "tmux-256color"},
             Multiplexer::kTmux,
             true},
        Case{"NeitherMetTermScreen",
             {"5.kit", "/tmp/t,6,0", "screen"},
             Multiplexer::kGnuScreen,
             true},
        // Values that hold no pid are never matched against the tree.
        Case{"GarbledValues", {"kit", "nonsense", "xterm"}, Multiplexer::kGnuScreen, true}),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A parent_of that loops ends the walk all the same.
TEST(InnermostWalk, EndsOnALoop) {
  const auto loop = [](pid_t pid) { return pid == 100 ? 90 : 100; };
  EXPECT_EQ(InnermostMultiplexer({"5.kit", "/tmp/t,6,0", "tmux"}, 100, loop), Multiplexer::kTmux);
}

// This very process, read from /proc: its parent is an ancestor, so a TMUX
// naming it wins over an STY naming no ancestor, and the other way round.
TEST(InnermostWalk, ReadsTheRealAncestry) {
  const std::string parent = std::to_string(::getppid());
  const std::string unrelated = "999999999";
  // Not a TERM that would tell either way without the ancestry.
  port_test::ScopedEnv term("TERM", "xterm");
  {
    port_test::ScopedEnv sty("STY", (unrelated + ".kit").c_str());
    port_test::ScopedEnv tmux("TMUX", ("/tmp/t," + parent + ",0").c_str());
    EXPECT_EQ(InnermostMultiplexer(), Multiplexer::kTmux);
  }
  port_test::ScopedEnv sty("STY", (parent + ".kit").c_str());
  port_test::ScopedEnv tmux("TMUX", ("/tmp/t," + unrelated + ",0").c_str());
  EXPECT_EQ(InnermostMultiplexer(), Multiplexer::kGnuScreen);
}

}  // namespace
