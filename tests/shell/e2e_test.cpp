// tolvane as a script runs it: the real command under sh on a simulated port
// of a private runtime directory, pinboard as the wiring and as the witness.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bench/vcd.h"
#include "tests/common/pinboard_json.h"
#include "tests/common/tmux_session.h"
#include "tests/port/temp_dir.h"

namespace {

using kit_test::Bin;
using kit_test::JsonField;
using kit_test::Quoted;
using kit_test::Shell;
using kit_test::ShellRun;
using kit_test::Slurp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Shelled : public ::testing::Test {
 protected:
  port_test::TempDir dir;

  // `args` for tolvane (or pinboard), with the settings of a script on the simulated port.
  ShellRun Run(const std::string& args, const std::string& settings = "TOLVANE_BACKEND=sim",
               const std::string& command = "tolvane") {
    return Shell("env -u TOLVANE TOLVANE_RUNTIME_DIR=" + Quoted(dir.path()) + " " + settings + " " +
                 Bin(command) + " " + args + " 2>" + Quoted(dir / "err"));
  }
  ShellRun Tolvane(const std::string& args) { return Run(args); }
  std::string Err() const { return Slurp(dir / "err"); }
  // The simulated port as pinboard shows it: one line of JSON.
  std::string Board(const std::string& port = "LPT1") {
    return Run(port + " show --json", "", "pinboard").out;
  }
  void Pinboard(const std::string& args) { Run(args, "", "pinboard"); }
};

// Each verb's effect on the latch, and what get then reads back; levels stay
// after the command ends (each is its own process).
TEST_F(Shelled, SetToggleAndGetActOnTheLatchInOneWrite) {
  struct Step {
    const char* args;
    const char* data;  // the latch, as pinboard shows it
    const char* writes;
  } steps[] = {
      {"set 0xA5", "165", "1"},
      {"set 2=0 3=1 9=0", "38", "2"},  // 0xA5 less pins 2 and 9, with
                                       // pin 3: one write
      {"toggle 5", "46", "3"},
      {"toggle 5", "38", "4"},
      {"set 0", "0", "5"},
      {"LPT2 set 7=1", "0", "5"},  // another port: LPT1 untouched
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args);
    const ShellRun run = Tolvane(step.args);
    EXPECT_EQ(run.status, 0) << Err();
    EXPECT_EQ(run.out, "");
    const std::string board = Board();
    EXPECT_EQ(JsonField(board, "data"), step.data);
    EXPECT_EQ(JsonField(board, "data_writes"), step.writes);
  }
  EXPECT_EQ(JsonField(Board("LPT2"), "data"), "32");
}

TEST_F(Shelled, GetReadsTheInputsAsTheProgramsDoAndTheLatch) {
  ASSERT_EQ(Tolvane("set 2=1 4=1").status, 0);
  Pinboard("ground 15 11");
  const ShellRun json = Tolvane("get --json");
  EXPECT_EQ(json.status, 0) << Err();
  EXPECT_EQ(json.out, R"({"port":"LPT1","address":"0378","backend":"sim","inputs":34,"outputs":5})"
                      "\n");
  const std::string human = Tolvane("get").out;
  EXPECT_THAT(human, HasSubstr("00100010  0x22, grounded: 11 15"));
  EXPECT_THAT(human, HasSubstr("00000101  0x05, high: 2 4"));
  // One pin: an input pin is 1 while grounded, an output pin while high.
  for (const auto& [pin, level] : {std::pair{"15", "1\n"}, std::pair{"10", "0\n"},
                                   std::pair{"4", "1\n"}, std::pair{"3", "0\n"}}) {
    EXPECT_EQ(Tolvane(std::string("get ") + pin).out, level) << "pin " << pin;
  }
  // Pins 11 and 12 float low on many ports: the programs read them grounded, so does get.
  Pinboard("reset");
  Pinboard("float on");
  EXPECT_EQ(Tolvane("get 12").out, "1\n");
  // The read is the programs' own: control 4 written, then status and control read.
  const std::string board = Board();
  EXPECT_EQ(JsonField(board, "control"), "4");
  EXPECT_EQ(JsonField(board, "data_writes"), "0") << "get writes no data";
}

// The pulse's length, from the trace: pin 4 up for 80 ms, then back.
TEST_F(Shelled, PulseHoldsTheOtherLevelForItsTimeInTheTrace) {
  const std::string trace = dir / "pulse.vcd";
  ASSERT_EQ(Tolvane("set 9=1").status, 0);
  ASSERT_EQ(Run("pulse 4 80", "TOLVANE_BACKEND=sim TOLVANE_TRACE=" + Quoted(trace)).status, 0)
      << Err();
  bench::Vcd vcd;
  std::string why;
  ASSERT_TRUE(bench::ReadVcd(trace, &vcd, &why)) << why;
  const std::vector<uint64_t> edges = vcd.Changes("data2");
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_GE(edges[1] - edges[0], 80000u);
  EXPECT_LT(edges[1] - edges[0], 90000u);
  EXPECT_TRUE(vcd.Changes("data7").empty()) << "pin 9 stayed high throughout";
  EXPECT_EQ(vcd.Values("data7").front().second, '1') << "the trace starts from the latch";
  EXPECT_EQ(JsonField(Board(), "data"), "128");
  // A pin already high pulses low.
  ASSERT_EQ(Tolvane("pulse 9 5").status, 0);
  EXPECT_EQ(JsonField(Board(), "data_writes"), "5");
  EXPECT_EQ(JsonField(Board(), "data"), "128");
}

// A script's watch against the wiring's changes: a line per change with its
// time, the count ends it, and a timeout with nothing seen is status 1.
TEST_F(Shelled, WatchSeesPinboardsChanges) {
  const std::string out = dir / "watch.out";
  const std::string watch = "env -u TOLVANE TOLVANE_RUNTIME_DIR=" + Quoted(dir.path()) +
                            " TOLVANE_BACKEND=sim " + Bin("tolvane") + " watch -n 3 --json >" +
                            Quoted(out) + " 2>" + Quoted(dir / "watch.err") + "; echo $? >" +
                            Quoted(dir / "watch.status");
  Shell("(" + watch + ") >/dev/null 2>&1 &");
  // The watch has started once its first look wrote control (4).
  ASSERT_TRUE(kit_test::WaitUntil([&] { return JsonField(Board(), "control_writes") != "0"; }));
  for (const char* change : {"ground 15", "ground 10 17", "open 15"}) {
    const std::string before = Slurp(out);
    Pinboard(change);
    EXPECT_TRUE(kit_test::WaitUntil([&] { return Slurp(out) != before; })) << change;
  }
  ASSERT_TRUE(kit_test::WaitUntil([&] { return !Slurp(dir / "watch.status").empty(); }));
  EXPECT_EQ(Slurp(dir / "watch.status"), "0\n") << Slurp(dir / "watch.err");
  std::istringstream lines(Slurp(out));
  std::vector<std::string> seen;
  for (std::string line; std::getline(lines, line);) seen.push_back(line);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_THAT(seen[0], HasSubstr(R"("inputs":32,"grounded":[15],"changed":[15])"));
  EXPECT_THAT(seen[1], HasSubstr(R"("inputs":161,"grounded":[10,15,17],"changed":[10,17])"));
  EXPECT_THAT(seen[2], HasSubstr(R"("inputs":129,"grounded":[10,17],"changed":[15])"));
  EXPECT_LT(std::stoull(JsonField(seen[0], "t_us")), std::stoull(JsonField(seen[2], "t_us")));

  const ShellRun idle = Tolvane("watch --timeout 100");
  EXPECT_EQ(idle.status, 1);
  EXPECT_EQ(idle.out, "");
}

TEST_F(Shelled, ASignalEndsAWatchAndAPulseLeavesThePinAsItWas) {
  const std::string base = "env -u TOLVANE TOLVANE_RUNTIME_DIR=" + Quoted(dir.path()) +
                           " TOLVANE_BACKEND=sim " + Bin("tolvane");
  const ShellRun watch = Shell(base + " watch & sleep 0.5; kill -TERM $!; wait $!; echo $?");
  EXPECT_EQ(watch.out, "143\n");
  const ShellRun pulse =
      Shell(base + " pulse 6 20000 & sleep 0.5; kill -INT $!; wait $!; echo $?", 10);
  EXPECT_EQ(pulse.out, "130\n");
  EXPECT_EQ(JsonField(Board(), "data"), "0") << "pin 6 back low";
}

// Every bad argument: the usage line, status 2, and the port untouched (no
// state file made, no trace written).
TEST_F(Shelled, BadArgumentsGiveTheUsageLineAndTouchNothing) {
  const char* cases[] = {
      "",                      // no verb
      "LPT1",                  // a port, no verb
      "LPT3 get",              // no such port
      "bogus",                 // no such verb
      "get 18",                // no pin 18
      "get 1",                 // pin 1 is the strobe, neither an output bit nor an input
      "get 015",               // a pin as the programs never write it
      "get 15 16",             // one pin at most
      "get 15 --json",         // one pin prints 1 or 0
      "get --xml",             //
      "set",                   // nothing to set
      "set 256",               // more than a byte
      "set -1",                //
      "set 0x1FF",             //
      "set 1 2",               // one byte
      "set 10=1",              // an input pin
      "set 3=2",               // levels are 0 and 1
      "set 3=",                //
      "set 3=1 3=0",           // one pin twice
      "set 3=1 0x05",          // a byte among pins
      "toggle",                //
      "toggle 10",             //
      "toggle 3 4",            // one pin
      "pulse 3",               // no time
      "pulse 3 0",             // no time at all
      "pulse 3 90000000",      // more than a day
      "pulse 3 5ms",           //
      "watch 9",               // an output pin
      "watch -n",              // a count needs its number
      "watch -n 0",            //
      "watch -n 2 -n 3",       //
      "watch --timeout",       //
      "watch --timeout soon",  //
      "watch --follow",        //
      "info now",              // info takes nothing
      "LPT2 info",             // info is of the machine, not a port
      "release a b",           // one chip at most
      "--version now",         //
  };
  for (const char* args : cases) {
    SCOPED_TRACE(std::string("tolvane ") + args);
    const ShellRun run = Run(args, "TOLVANE_BACKEND=sim TOLVANE_TRACE=" + Quoted(dir / "bad.vcd"));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::string err = Err();
    EXPECT_THAT(err, StartsWith("usage: tolvane "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  EXPECT_FALSE(std::ifstream(dir / "sim/0378").good()) << "a bad argument opened the port";
  EXPECT_FALSE(std::ifstream(dir / "bad.vcd").good()) << "a bad argument wrote the trace";
}

// The programs' own refusals: one line, status 2, before the port is touched.
TEST_F(Shelled, RefusalsAreTheProgramsOwn) {
  struct Case {
    const char* settings;
    const char* says;
  } cases[] = {
      {"TOLVANE_BACKEND=bogus", "TOLVANE_BACKEND=bogus is not allowed"},
      {"TOLVANE_BACKEND=gpio", "gpio: TOLVANE_LPT1 names no gpio lines"},
      {"TOLVANE_BACKEND=gpio TOLVANE_LPT1=gpio:nochip:1,2,3,4,5,6,7,8:9,10,11,12,13,14,15,16",
       "names no gpiochip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const ShellRun run = Run("set 0xFF", c.settings);
    EXPECT_EQ(run.status, 2);
    const std::string err = Err();
    EXPECT_THAT(err, HasSubstr(c.says));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_FALSE(std::ifstream(dir / "sim/0378").good());
}

// info tells what is here and changes nothing: no port opened, no runtime directory made.
TEST_F(Shelled, InfoListsWhatIsHereAndWhatEachNameWouldGet) {
  Pinboard("LPT2 ground 13");
  const ShellRun run = Run("info", "TOLVANE_BACKEND=sim");
  EXPECT_EQ(run.status, 0) << Err();
  EXPECT_THAT(run.out, HasSubstr("Parallel ports:"));
  EXPECT_THAT(run.out, HasSubstr("GPIO chips:"));
  EXPECT_THAT(run.out, HasSubstr("0278: outputs high: none; inputs grounded: 13"));
  EXPECT_THAT(run.out, HasSubstr("LPT1 (0378): sim"));
  EXPECT_THAT(run.out, HasSubstr("LPTM (03BC): sim"));
  EXPECT_FALSE(std::ifstream(dir / "sim/0378").good()) << "info opened LPT1's simulated port";

  const ShellRun gpio = Run("info", "TOLVANE_BACKEND=gpio");
  EXPECT_EQ(gpio.status, 0);
  EXPECT_THAT(gpio.out,
              HasSubstr("LPT1 (0378): refused\n    gpio: TOLVANE_LPT1 names no gpio lines"));
}

}  // namespace
