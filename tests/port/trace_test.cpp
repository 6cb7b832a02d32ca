// The VCD trace: its header and variables, each access as value changes,
// time that never runs backwards, a file complete after every change, and
// the two outside readers.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"
#include "tests/port/temp_dir.h"

namespace {

using platform::linux_os::MakeTrace;
using platform::linux_os::Settings;
using platform::linux_os::Trace;
using port_test::TempDir;
using ::testing::ElementsAre;
using ::testing::Pair;

class ScriptedClock : public platform::Clock {
 public:
  void PauseMs(uint16_t) override {}
  uint64_t NowUs() const override { return now; }
  uint64_t now = 0;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A VCD file read back: each variable's changes by name, with their times.
struct Vcd {
  std::string timescale, scope;
  std::map<std::string, std::string> name_of;  // code -> name
  std::map<std::string, std::string> kind_of;  // name -> wire or real
  std::map<std::string, std::string> initial;  // name -> value in $dumpvars
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> changes;
  std::vector<uint64_t> stamps;

  explicit Vcd(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    bool dumpvars = false;
    uint64_t now = 0;
    while (in >> word) {
      if (word == "$timescale") {
        std::string a, b;
        in >> a >> b;
        timescale = a + " " + b;
      } else if (word == "$scope") {
        std::string kind;
        in >> kind >> scope;
      } else if (word == "$var") {
        std::string kind, width, code, name;
        in >> kind >> width >> code >> name;
        name_of[code] = name;
        kind_of[name] = kind;
      } else if (word == "$dumpvars") {
        dumpvars = true;
      } else if (word == "$end") {
        dumpvars = false;
      } else if (word[0] == '$') {
        while (in >> word && word != "$end") {
        }
      } else if (word[0] == '#') {
        now = std::stoull(word.substr(1));
        stamps.push_back(now);
      } else if (word[0] == 'r') {
        std::string code;
        in >> code;
        Record(dumpvars, now, code, word.substr(1));
      } else {
        Record(dumpvars, now, word.substr(1), word.substr(0, 1));
      }
    }
  }
  void Record(bool dumpvars, uint64_t now, const std::string& code, const std::string& value) {
    const std::string& name = name_of.at(code);
    if (dumpvars) {
      initial[name] = value;
    } else {
      changes[name].emplace_back(now, value);
    }
  }
  // The bits of a register as the trace shows them at the end, `first` to `first + count - 1`.
  int Bits(const std::string& prefix, int first, int count) const {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(first + i);
      const auto it = changes.find(name);
      const std::string last = it == changes.end() ? initial.at(name) : it->second.back().second;
      if (last == "1") value |= 1 << (first + i);
    }
    return value;
  }
};

struct Traced {
  TempDir dir;
  ScriptedClock clock;
  std::vector<std::string> notices;
  std::unique_ptr<Trace> trace;
  std::string path = dir / "run.vcd";

  Traced() {
    Settings settings;
    settings.trace = path;
    trace = MakeTrace(settings, clock, [this](const std::string& l) { notices.push_back(l); });
  }
  Vcd Read() const { return Vcd(Slurp(path)); }
};

TEST(Trace, NoFileNoTrace) {
  ScriptedClock clock;
  EXPECT_EQ(MakeTrace(Settings{}, clock, [](const std::string&) {}), nullptr);
}

TEST(Trace, HeaderDeclaresEveryVariableWithItsInitialValue) {
  Traced t;
  const Vcd vcd = t.Read();
  EXPECT_EQ(vcd.timescale, "1 us");
  EXPECT_EQ(vcd.scope, "port");
  std::set<std::string> expected = {"wr_data",    "wr_control", "rd_status",
                                    "rd_control", "tone",       "speaker_hz"};
  for (int i = 0; i < 8; ++i) expected.insert("data" + std::to_string(i));
  for (int i = 0; i < 4; ++i) expected.insert("control" + std::to_string(i));
  for (int i = 3; i < 8; ++i) expected.insert("status" + std::to_string(i));
  for (int i = 0; i < 4; ++i) expected.insert("controlin" + std::to_string(i));
  std::set<std::string> declared, dumped;
  for (const auto& [name, kind] : vcd.kind_of) declared.insert(name);
  for (const auto& [name, value] : vcd.initial) dumped.insert(name);
  EXPECT_EQ(declared, expected);
  EXPECT_EQ(dumped, expected);
  EXPECT_EQ(vcd.kind_of.at("speaker_hz"), "real");
  EXPECT_THAT(vcd.stamps, ElementsAre(0));
}

TEST(Trace, EachAccessShowsItsStrobeAndTheBitsThatChanged) {
  Traced t;
  t.clock.now = 10;
  t.trace->DataWrite(0xA5);
  t.clock.now = 20;
  t.trace->DataWrite(0xA5);  // a repeated write shows by its strobe alone
  t.clock.now = 30;
  t.trace->ControlWrite(0x04);
  t.trace->StatusRead(0x70);
  t.clock.now = 31;
  t.trace->ControlRead(0x0E);
  t.clock.now = 40;
  t.trace->Tone(440);
  t.clock.now = 50;
  t.trace->Tone(0);

  const Vcd vcd = t.Read();
  EXPECT_EQ(vcd.Bits("data", 0, 8), 0xA5);
  EXPECT_THAT(vcd.changes.at("data0"), ElementsAre(Pair(10, "1")));
  EXPECT_EQ(vcd.changes.count("data1"), 0u) << "only bits that change are written";
  EXPECT_THAT(vcd.changes.at("wr_data"), ElementsAre(Pair(10, "1"), Pair(20, "0")));
  EXPECT_EQ(vcd.Bits("control", 0, 4), 0x04);
  EXPECT_THAT(vcd.changes.at("wr_control"), ElementsAre(Pair(30, "1")));
  EXPECT_EQ(vcd.Bits("status", 3, 5), 0x70);
  EXPECT_THAT(vcd.changes.at("rd_status"), ElementsAre(Pair(30, "1")));
  EXPECT_EQ(vcd.Bits("controlin", 0, 4), 0x0E);
  EXPECT_THAT(vcd.changes.at("rd_control"), ElementsAre(Pair(31, "1")));
  EXPECT_THAT(vcd.changes.at("tone"), ElementsAre(Pair(40, "1"), Pair(50, "0")));
  EXPECT_THAT(vcd.changes.at("speaker_hz"), ElementsAre(Pair(40, "440"), Pair(50, "0")));
  EXPECT_THAT(vcd.stamps, ElementsAre(0, 10, 20, 30, 31, 40, 50));
}

TEST(Trace, TimeNeverRunsBackwardsAndTheFileIsWholeAfterEveryChange) {
  Traced t;
  const uint64_t times[] = {5, 3, 3, 9, 7, 12};
  uint8_t value = 0;
  for (uint64_t now : times) {
    t.clock.now = now;
    t.trace->DataWrite(++value);
    const std::string text = Slurp(t.path);
    ASSERT_EQ(text.back(), '\n') << "written through, never a torn line";
    EXPECT_EQ(Vcd(text).Bits("data", 0, 8), value) << "the last change is in the file already";
  }
  EXPECT_THAT(t.Read().stamps, ElementsAre(0, 5, 9, 12));
  EXPECT_TRUE(t.notices.empty());
}

TEST(Trace, AFileThatCannotBeCreatedEndsTheProgram) {
  TempDir dir;
  ScriptedClock clock;
  Settings settings;
  settings.trace = dir / "no/such/dir.vcd";
  std::vector<std::string> notices;
  try {
    MakeTrace(settings, clock, [&](const std::string& l) { notices.push_back(l); });
    ADD_FAILURE() << "made";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.code, 2);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0], ::testing::StartsWith("TOLVANE_TRACE: cannot create " + settings.trace));
}

// The status and the output of a command, without a shell.
std::pair<int, std::string> RunTool(std::vector<std::string> args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, ""};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool Installed(const std::string& tool) {
  return RunTool({"sh", "-c", "command -v " + tool}).first == 0;
}

// A short run: a few outputs, reads and a tone.
void WriteSample(Traced& t) {
  for (int i = 0; i < 20; ++i) {
    t.clock.now = 100 + 50 * static_cast<uint64_t>(i);
    t.trace->DataWrite(static_cast<uint8_t>(1 << (i % 8)));
    t.trace->ControlWrite(4);
    t.trace->StatusRead(i % 2 ? 0x78 : 0x70);
    t.trace->ControlRead(4);
  }
  t.trace->Tone(880);
  t.clock.now = 2000;
  t.trace->Tone(0);
}

TEST(Trace, SigrokReadsIt) {
  if (!Installed("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
  Traced t;
  WriteSample(t);
  const auto [status, output] = RunTool({"sigrok-cli", "-I", "vcd", "-i", t.path, "-O", "bits"});
  EXPECT_EQ(status, 0) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("data0:"));
  EXPECT_THAT(output, ::testing::HasSubstr("wr_data:"));
  EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("rror")));
}

TEST(Trace, GtkwavesConverterReadsIt) {
  if (!Installed("vcd2fst")) GTEST_SKIP() << "vcd2fst (GTKWave) is not installed";
  Traced t;
  WriteSample(t);
  const std::string fst = t.dir / "run.fst";
  const auto [status, output] = RunTool({"vcd2fst", t.path, fst});
  EXPECT_EQ(status, 0) << output;
  std::ifstream converted(fst, std::ios::binary | std::ios::ate);
  EXPECT_GT(static_cast<long>(converted.tellg()), 0L);
}

}  // namespace
