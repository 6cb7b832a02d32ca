// The real programs on the simulated port, in a real terminal (a private
// tmux server), with pinboard as the wiring. Every run has a timeout and a
// private runtime directory.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/common/pinboard_json.h"
#include "tests/port/temp_dir.h"

namespace {

using port_test::TempDir;
using ::testing::HasSubstr;

const std::string kBin = KIT_BIN_DIR;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A shell command's status and its standard output, ended after 20 seconds at most.
std::pair<int, std::string> Shell(const std::string& command) {
  const std::string full = "timeout 20 sh -c '" + command + "'";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (!pipe) return {-1, ""};
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One test's world: a runtime directory, a tmux server of its own, and the
// environment every program of the run gets.
class World {
 public:
  World() : socket_("kit-port-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {}
  ~World() { Shell(Tmux() + " kill-server 2>/dev/null"); }

  // The environment for a program: a clean slate of the kit's settings.
  std::string Env(const std::string& extra = "TOLVANE_BACKEND=sim") const {
    return "env -u TOLVANE -u TOLVANE_TRACE -u TOLVANE_LPT1 -u TOLVANE_LPT2 -u TOLVANE_LPTM "
           "-u TOLVANE_BACKEND TOLVANE_RUNTIME_DIR=" +
           dir.path() + " " + extra + " ";
  }
  std::string Tmux() const { return "tmux -L " + socket_ + " -f /dev/null"; }

  // Starts `command` in the terminal; its status and milliseconds go to the file "rc".
  void Start(const std::string& command) {
    const std::string script = dir / "run.sh";
    std::ofstream(script) << "start=$(date +%s%N)\n"
                          << command << "\nrc=$?\nend=$(date +%s%N)\n"
                          << "echo $rc $(( (end - start) / 1000000 )) > " << dir / "rc.tmp"
                          << "\nmv " << dir / "rc.tmp"
                          << " " << dir / "rc"
                          << "\nsleep 30\n";
    ASSERT_EQ(Shell(Tmux() + " new-session -d -s main -x 100 -y 30 \"sh " + script + "\"").first,
              0);
  }
  // Waits until `done` holds, for at most ten seconds.
  template <typename F>
  bool WaitFor(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The program's exit status and how long it ran, once it has ended.
  std::pair<int, int> Ended() {
    if (!WaitFor([this] { return ::access((dir / "rc").c_str(), F_OK) == 0; })) return {-1, 0};
    std::istringstream in(Slurp(dir / "rc"));
    int rc = -1, ms = 0;
    in >> rc >> ms;
    return {rc, ms};
  }
  std::string Screen() { return Shell(Tmux() + " capture-pane -p -t main").second; }
  std::string Pinboard(const std::string& args) {
    return Shell(Env("") + kBin + "/pinboard " + args).second;
  }

  TempDir dir;

 private:
  static inline int count_ = 0;
  std::string socket_;
};

using kit_test::JsonField;

TEST(EndToEnd, HelloGreetsAfterTwoSecondsAndEndsWith0) {
  World w;
  w.Start(w.Env() + kBin + "/hello");
  const auto [rc, ms] = w.Ended();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(ms, 2000);
  const std::string screen = w.Screen();
  EXPECT_THAT(screen, HasSubstr("Tolvane Initialized with parallel port address = 0278"));
  EXPECT_THAT(screen, HasSubstr("Hello World."));
}

TEST(EndToEnd, MirrorFollowsPin15AndEndsOnAKey) {
  World w;
  const std::string trace = w.dir / "mirror.vcd";
  w.Start(w.Env("TOLVANE_BACKEND=sim TOLVANE_TRACE=" + trace) + kBin + "/mirror");
  auto data = [&w] { return JsonField(w.Pinboard("LPT2 show --json"), "data"); };
  ASSERT_TRUE(w.WaitFor([&] {
    return JsonField(w.Pinboard("LPT2 show --json"), "control_writes") != "0";
  })) << "mirror's loop never read the inputs";
  EXPECT_EQ(data(), "0");
  w.Pinboard("LPT2 ground 15");
  EXPECT_TRUE(w.WaitFor([&] { return data() == "2"; })) << "pin 3 did not go high";
  w.Pinboard("LPT2 open 15");
  EXPECT_TRUE(w.WaitFor([&] { return data() == "0"; })) << "pin 3 did not go low";
  Shell(w.Tmux() + " send-keys -t main q");
  EXPECT_EQ(w.Ended().first, 0);

  const std::string vcd = Slurp(trace);
  ASSERT_FALSE(vcd.empty());
  EXPECT_EQ(vcd.back(), '\n') << "the trace ends whole";
  EXPECT_THAT(vcd, HasSubstr("\n1B\n")) << "data1 (pin 3) went high in the trace";
}

TEST(EndToEnd, AFailedConsoleWriteEndsWith101AndOneLine) {
  World w;
  w.Start(w.Env() + kBin + "/hello >/dev/full 2>" + w.dir / "err");
  EXPECT_EQ(w.Ended().first, 101);
  const std::string err = Slurp(w.dir / "err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("101"));
}

TEST(EndToEnd, ABackendNotAllowedEndsWith2AndOneLine) {
  World w;
  const auto [rc, out] =
      Shell(w.Env("TOLVANE_BACKEND=bogus") + kBin + "/hello </dev/null 2>" + w.dir / "err");
  EXPECT_EQ(rc, 2);
  EXPECT_EQ(out, "") << "nothing before the settings are good";
  const std::string err = Slurp(w.dir / "err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("TOLVANE_BACKEND=bogus is not allowed; use one of: auto, ppdev"));
}

TEST(EndToEnd, WithoutAPortTheStartSaysItRunsOnTheSimulatedPort) {
  if (!Shell("ls /proc/sys/dev/parport 2>/dev/null | grep -q parport").first) {
    GTEST_SKIP() << "this machine has a parallel port";
  }
  World w;
  const auto [rc, out] = Shell(w.Env("") + kBin + "/hello </dev/null 2>" + w.dir / "err");
  EXPECT_EQ(rc, 0);
  EXPECT_THAT(out, HasSubstr("Hello World."));
  const std::string err = Slurp(w.dir / "err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("No parallel port at LPT2 (0278): using the simulated port"));
}

}  // namespace
