// pinboard as the wiring uses it: each command's effect on the port, the
// port it chooses, and bad arguments that change nothing.
#include "tools/pinboard/pinboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/common/pinboard_json.h"
#include "tests/port/temp_dir.h"

namespace {

using port_test::ScopedEnv;
using port_test::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The tests call PinboardMain in this process on a simulated port kept under a private `dir`, so a
// later Run on the same Board finds what an earlier one changed. `dir` stands first because the
// initializer of `runtime` needs its path.
struct Board {
  TempDir dir;
  ScopedEnv runtime{"TOLVANE_RUNTIME_DIR", dir.path().c_str()};
  ScopedEnv tolvane{"TOLVANE", nullptr};
  std::string out, err;

  // Each run replaces `out` and `err`, so check a command's output before the next Run or Json
  // call.
  int Run(const std::vector<std::string>& args) {
    std::ostringstream o, e;
    const int status = PinboardMain(args, o, e);
    out = o.str();
    err = e.str();
    return status;
  }
  // show --json of a port, as one line.
  std::string Json(const std::string& port = "LPT1") {
    EXPECT_EQ(Run({port, "show", "--json"}), 0) << err;
    return out;
  }
};

using kit_test::JsonField;

// Each command's wiring, the status register as a program then reads it
// (bits 3-7 from pins 15, 13, 12, 10 and 11, pin 11 inverted; bits 0-2 read 1),
// and the change count that grows with every change.
TEST(Pinboard, CommandsSetTheWiring) {
  // The steps build on each other. In `grounded`, bit n is pin 10+n: pins 15 and 12 give 0x20 +
  // 0x04 = 36. The status then falls from 127 by 8 (pin 15) and 32 (pin 12) to 87. Turning float
  // on leaves 135, as pins 11 and 12 are grounded already. Reset adds to the change count instead
  // of clearing it.
  struct Step {
    std::vector<std::string> command;
    const char* grounded;
    const char* floating;
    const char* status;
    const char* changes;
  } steps[] = {
      {{"ground", "15", "12"}, "36", "false", "87", "1"},  // 0x57: Error and Paper end low
      {{"open", "12", "17"}, "32", "false", "119", "2"},   // 0x77
      {{"open", "16"}, "32", "false", "119", "2"},         // no change, no count
      {{"inputs", "0x81"}, "129", "false", "63", "3"},     // 0x3F: Acknowledge low
      {{"inputs", "255"}, "255", "false", "135", "4"},     // 0x87: Busy low reads 1
      {{"float", "on"}, "255", "true", "135", "5"},
      {{"reset"}, "0", "false", "127", "6"},  // 0x7F: every pin high
  };
  Board b;
  EXPECT_EQ(JsonField(b.Json(), "status"), "127");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command[0] + (step.command.size() > 1 ? " " + step.command[1] : ""));
    ASSERT_EQ(b.Run(step.command), 0) << b.err;
    const std::string json = b.Json();
    EXPECT_EQ(JsonField(json, "grounded"), step.grounded);
    EXPECT_EQ(JsonField(json, "float"), step.floating);
    EXPECT_EQ(JsonField(json, "status"), step.status);
    EXPECT_EQ(JsonField(json, "changes"), step.changes);
  }
}

TEST(Pinboard, ShowJsonIsOneLineWithEveryField) {
  Board b;
  const std::string json = b.Json();
  EXPECT_THAT(json, StartsWith("{"));
  // The first newline must be the last character. An empty string would pass too, since npos
  // equals size() - 1 there; the StartsWith above rules that out.
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  EXPECT_EQ(JsonField(json, "address"), "\"0378\"");
  for (const char* key : {"data", "control", "grounded", "data_writes", "status_reads",
                          "control_writes", "control_reads", "changes"}) {
    EXPECT_EQ(JsonField(json, key), "0") << key;
  }
  EXPECT_EQ(JsonField(json, "float"), "false");
  EXPECT_EQ(JsonField(json, "status"), "127") << "0x7F: every pin open reads high";
}

TEST(Pinboard, ShowTellsThePinsInShortHumanForm) {
  Board b;
  ASSERT_EQ(b.Run({"ground", "15"}), 0);
  ASSERT_EQ(b.Run({"show"}), 0);
  EXPECT_THAT(b.out, HasSubstr("Port 0378, simulated"));
  // The leftmost digit is pin 17, so pin 15 is the third, and 1 means grounded.
  EXPECT_THAT(b.out, HasSubstr("inputs, pins 17..10: 00100000  grounded: 15; float off"));
  EXPECT_THAT(b.out, HasSubstr("outputs, pins 9..2:  00000000"));
}

TEST(Pinboard, ChoosesThePortAsTheProgramsDoForLpt1) {
  struct Case {
    const char* name;
    const char* tolvane;  // nullptr: unset
    std::vector<std::string> args;
    const char* address;
  } cases[] = {
      {"LPT1 by default", nullptr, {"show", "--json"}, "\"0378\""},
      {"TOLVANE names the port", "lpt2", {"show", "--json"}, "\"0278\""},
      {"TOLVANE naming no port keeps LPT1", "LPT3", {"show", "--json"}, "\"0378\""},
      {"a parameter beats TOLVANE", "LPT2", {"lptm", "show", "--json"}, "\"03BC\""},
      {"an address", nullptr, {"0xD010", "show", "--json"}, "\"D010\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    // Declared after `b`, so that it overrides the unset TOLVANE of the Board.
    ScopedEnv tolvane("TOLVANE", c.tolvane);
    ASSERT_EQ(b.Run(c.args), 0) << b.err;
    // Read from `out` of the run itself: Json() names a port, which would beat TOLVANE.
    EXPECT_EQ(JsonField(b.out, "address"), c.address);
  }
}

TEST(Pinboard, BadArgumentsGiveTheUsageLineAndChangeNothing) {
  // Pins 9 and 18 lie just outside 10 to 17, and 256 just above a byte. LPT3 is an error as a
  // parameter, though TOLVANE=LPT3 falls back to LPT1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"LPT1"},
      {"bogus"},
      {"LPT3", "show"},
      {"0x", "show"},
      {"show", "--xml"},
      {"show", "--json", "more"},
      {"ground"},
      {"ground", "9"},
      {"ground", "18"},
      {"ground", "15", "1x"},
      {"ground", "015"},
      {"open"},
      {"inputs"},
      {"inputs", "256"},
      {"inputs", "-1"},
      {"inputs", "1", "2"},
      {"float"},
      {"float", "maybe"},
      {"reset", "now"},
      {"watch", "now"},
  };
  Board b;
  // Start from a wiring that is not the default, so that a "reset now" carried out by mistake
  // would show.
  ASSERT_EQ(b.Run({"inputs", "0x20"}), 0);
  const std::string before = b.Json();
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(b.Run(args), 2);
    EXPECT_THAT(b.err, StartsWith("usage: pinboard [LPT1|LPT2|LPTM|0xADDR] "));
    EXPECT_EQ(b.err.find('\n'), b.err.size() - 1) << "one line";
    EXPECT_TRUE(b.out.empty());
  }
  // The whole line is compared, change count included, so even a change made and then undone would
  // be seen.
  EXPECT_EQ(b.Json(), before);
}

TEST(Pinboard, ADamagedStateFileIsOneLineAndStatus2) {
  Board b;
  // This first run makes sim/0378 and its directory, which the ofstream below could not create.
  ASSERT_EQ(b.Run({"show"}), 0);
  {
    // The inner scope closes the stream, so the bad bytes are in the file before the next run
    // reads it.
    std::ofstream damage(b.dir / "sim/0378", std::ios::trunc);
    damage << "not a port";
  }
  EXPECT_EQ(b.Run({"ground", "15"}), 2);
  EXPECT_THAT(b.err, HasSubstr("damaged or not ours"));
  EXPECT_EQ(b.err.find('\n'), b.err.size() - 1);
}

}  // namespace
