// The VCD trace: its header and variables, each access as value changes,
// time that never runs backwards, a file complete after every change, and
// the two outside readers.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"
#include "tests/port/temp_dir.h"

namespace {

using platform::linux_os::KnownRegisters;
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
      } else if (word[0] == 'r' || word[0] == 'b') {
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

// A fresh simulated port's registers: every latch 0, every pin open.
const KnownRegisters kFreshPort{0x00, 0x00, 0x78, 0x0B};

struct Traced {
  TempDir dir;
  ScriptedClock clock;
  std::vector<std::string> notices;
  std::unique_ptr<Trace> trace;
  std::string path = dir / "run.vcd";

  explicit Traced(const KnownRegisters& known = kFreshPort, const char* accesses = "changes") {
    Settings settings;
    settings.trace = path;
    settings.trace_accesses = accesses;
    trace = MakeTrace(settings, clock, [this](const std::string& l) { notices.push_back(l); });
    trace->Start(known);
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
  std::set<std::string> expected = {
      "wr_data",    "wr_control",   "rd_status",       "rd_control",     "tone",
      "speaker_hz", "wr_data_same", "wr_control_same", "rd_status_same", "rd_control_same"};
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
  EXPECT_EQ(vcd.kind_of.at("rd_status_same"), "integer");
  EXPECT_EQ(vcd.initial.at("rd_status_same"), "0");
  EXPECT_THAT(vcd.stamps, ElementsAre(0));
}

TEST(Trace, EachAccessShowsItsStrobeAndTheBitsThatChanged) {
  Traced t(kFreshPort, "all");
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

// Every traced bit of every register, each on its own: a one walks through
// the register's traced bits (each set, then cleared), then all of them set
// and cleared at once. A bit the trace drops, or shows under another's name,
// changes at the wrong times or never.
TEST(Trace, EveryTracedBitOfEveryRegisterShowsEachOfItsChanges) {
  struct Register {
    const char* prefix;
    int first, count;  // the bits the trace shows, prefix + first ... first + count - 1
    void (Trace::*access)(uint8_t);
  };
  const Register registers[] = {
      {"data", 0, 8, &Trace::DataWrite},
      {"control", 0, 4, &Trace::ControlWrite},
      {"status", 3, 5, &Trace::StatusRead},
      {"controlin", 0, 4, &Trace::ControlRead},
  };
  Traced t(KnownRegisters{0x00, 0x00, 0x00, 0x00});
  std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> expected;
  for (const Register& r : registers) {
    auto access = [&](uint8_t value) {
      ++t.clock.now;
      ((*t.trace).*r.access)(value);
    };
    for (int bit = r.first; bit < r.first + r.count; ++bit) {
      const std::string name = r.prefix + std::to_string(bit);
      access(static_cast<uint8_t>(1u << bit));
      expected[name].emplace_back(t.clock.now, "1");
      access(0x00);
      expected[name].emplace_back(t.clock.now, "0");
    }
    access(0xFF);
    for (int bit = r.first; bit < r.first + r.count; ++bit) {
      expected[r.prefix + std::to_string(bit)].emplace_back(t.clock.now, "1");
    }
    access(0x00);
    for (int bit = r.first; bit < r.first + r.count; ++bit) {
      expected[r.prefix + std::to_string(bit)].emplace_back(t.clock.now, "0");
    }
  }
  const Vcd vcd = t.Read();
  for (const auto& [name, changes] : expected) {
    EXPECT_EQ(vcd.initial.at(name), "0") << name;
    const auto it = vcd.changes.find(name);
    ASSERT_NE(it, vcd.changes.end()) << name << " never changes";
    EXPECT_EQ(it->second, changes) << name;
  }
}

// By default a repeat (a write that leaves its register as it was, a read
// that returns what the last one did) is counted, not recorded: the count of
// its kind goes out before the kind's next record, after a second of
// repeats, and at the end. Every other access is recorded as above.
TEST(Trace, ARepeatIsCountedAndTheCountShownAtTheNextChangeASecondOnAndTheEnd) {
  Traced t;
  t.clock.now = 10;
  t.trace->DataWrite(0xA5);
  t.clock.now = 20;
  t.trace->DataWrite(0xA5);
  t.trace->DataWrite(0xA5);
  t.trace->StatusRead(0x78);  // what the fresh port shows
  t.clock.now = 30;
  t.trace->StatusRead(0x70);
  t.trace->StatusRead(0x70);  // what the last read returned
  t.trace->ControlWrite(0x00);
  const std::string quiet = Slurp(t.path);
  t.clock.now = 40;
  t.trace->DataWrite(0x5A);
  {
    const Vcd vcd = t.Read();
    EXPECT_THAT(vcd.changes.at("wr_data"), ElementsAre(Pair(10, "1"), Pair(40, "0")));
    EXPECT_THAT(vcd.changes.at("wr_data_same"), ElementsAre(Pair(40, "10")));  // 2, in binary
    EXPECT_THAT(vcd.changes.at("rd_status"), ElementsAre(Pair(30, "1")));
    EXPECT_THAT(vcd.changes.at("rd_status_same"), ElementsAre(Pair(30, "1")))
        << "the one before; not yet the one after, before a second of repeats";
    EXPECT_EQ(vcd.Bits("data", 0, 8), 0x5A);
    EXPECT_EQ(vcd.Bits("status", 3, 5), 0x70);
    EXPECT_EQ(Slurp(t.path).rfind(quiet, 0), 0u) << "the repeats wrote nothing";
  }
  t.clock.now = 1'000'030;
  t.trace->StatusRead(0x70);
  {
    const Vcd vcd = t.Read();
    EXPECT_THAT(vcd.changes.at("rd_status_same"),
                ElementsAre(Pair(30, "1"), Pair(1'000'030, "11")));  // in binary
    EXPECT_THAT(vcd.changes.at("wr_control_same"), ElementsAre(Pair(1'000'030, "1")));
  }
  t.clock.now = 1'000'040;
  t.trace->ControlWrite(0x00);
  t.trace.reset();
  EXPECT_THAT(Vcd(Slurp(t.path)).changes.at("wr_control_same"),
              ElementsAre(Pair(1'000'030, "1"), Pair(1'000'040, "10")));
}

// A program that polls an unchanging port (mirror's pass: status, control
// out and in, data) adds the same few lines each second however often it
// passes; with TOLVANE_TRACE_ACCESSES=all each pass adds its four strobes.
TEST(Trace, UnchangedPassesAddTheSameLinesEachSecondUnlessEveryAccessIsRecorded) {
  auto pass = [](Traced& t) {
    t.trace->StatusRead(0x78);
    t.trace->ControlWrite(0x04);
    t.trace->ControlRead(0x04);
    t.trace->DataWrite(0x00);
  };
  auto lines = [](const std::string& path) {
    const std::string text = Slurp(path);
    return std::count(text.begin(), text.end(), '\n');
  };
  struct Row {
    const char* accesses;
    int passes_a_second;  // on the virtual clock
    long lines_a_second;
  } rows[] = {
      {"changes", 1000, 5},  // a stamp and the four counts
      {"changes", 50000, 5},
      {"all", 1000, 1000 * 5},  // a stamp and four strobes a pass
  };
  for (const Row& row : rows) {
    Traced t(kFreshPort, row.accesses);
    t.clock.now = 1;
    pass(t);  // the control latch changes: recorded
    const uint64_t step = 1'000'000 / static_cast<uint64_t>(row.passes_a_second);
    std::vector<long> added;
    long before = lines(t.path);
    for (int second = 0; second < 4; ++second) {
      for (int i = 0; i < row.passes_a_second; ++i) {
        t.clock.now += step;
        pass(t);
      }
      const long now = lines(t.path);
      added.push_back(now - before);
      before = now;
    }
    EXPECT_THAT(added, ::testing::Each(row.lines_a_second))
        << row.accesses << ", " << row.passes_a_second << " passes a second";
  }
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

// A disk that fills (here a file size limit) takes part of a change: the
// file is cut back to its last whole change, and one notice says it stops.
TEST(Trace, AChangeWrittenInPartIsCutOffAndTheTraceStops) {
  Traced t;
  const off_t header = static_cast<off_t>(Slurp(t.path).size());
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = static_cast<rlim_t>(header + 100);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  uint8_t value = 0;
  for (t.clock.now = 2008040; t.notices.empty() && t.clock.now < 2009000; ++t.clock.now) {
    t.trace->DataWrite(value ^= 0xFF);
  }
  t.trace->DataWrite(0x0F);  // after the stop: nothing more
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  signal(SIGXFSZ, SIG_DFL);

  ASSERT_EQ(t.notices.size(), 1u);
  EXPECT_EQ(t.notices[0], "TOLVANE_TRACE: the trace stops here: File too large");
  const std::string text = Slurp(t.path);
  EXPECT_LT(text.size(), static_cast<size_t>(header + 100));
  ASSERT_EQ(text.back(), '\n') << "ends on a whole line";
  // Each change is a stamp and whole lines after it: the last stamp has its
  // strobe and all eight data bits after it.
  const size_t last_stamp = text.rfind('#');
  EXPECT_EQ(std::count(text.begin() + static_cast<std::ptrdiff_t>(last_stamp), text.end(), '\n'),
            10);
  const Vcd vcd(text);
  EXPECT_TRUE(std::is_sorted(vcd.stamps.begin(), vcd.stamps.end()));
}

TEST(Trace, AFileThatCannotBeCreatedEndsTheProgram) {
  TempDir dir;
  ScriptedClock clock;
  Settings settings;
  settings.trace = dir / "no/such/dir.vcd";
  std::vector<std::string> notices;
  auto trace = MakeTrace(settings, clock, [&](const std::string& l) { notices.push_back(l); });
  try {
    trace->Start(kFreshPort);
    ADD_FAILURE() << "started";
  } catch (const platform::ProgramEnd& end) {
    EXPECT_EQ(end.code, 2);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0],
              ::testing::StartsWith("TOLVANE_TRACE: " + settings.trace + " cannot be created: "));
}

TEST(Trace, TheFileIsOpenedOnlyWhenThePortIsHad) {
  TempDir dir;
  const std::string path = dir / "run.vcd";
  std::ofstream(path) << "the last run's trace\n";
  ScriptedClock clock;
  Settings settings;
  settings.trace = path;
  // A run refused before its first port access makes the trace and drops it.
  MakeTrace(settings, clock, [](const std::string&) {}).reset();
  EXPECT_EQ(Slurp(path), "the last run's trace\n");
  // So does one whose end silences a speaker that never sounded.
  auto trace = MakeTrace(settings, clock, [](const std::string&) {});
  trace->Tone(0);
  EXPECT_EQ(Slurp(path), "the last run's trace\n");
  // A tone before the start (no port attached) opens it, registers unknown.
  trace->Tone(440);
  const Vcd vcd(Slurp(path));
  EXPECT_EQ(vcd.initial.at("data0"), "x");
  EXPECT_THAT(vcd.changes.at("tone"), ElementsAre(Pair(0, "1")));
}

// A place that is not a regular file of the user's own is refused with one
// line, and what stands there is left alone.
TEST(Trace, OnlyARegularFileOfTheUsersOwnIsReplaced) {
  struct Case {
    const char* name;
    void (*make)(const std::string& place, const std::string& other);
    const char* says;
  };
  const Case cases[] = {
      {"a symbolic link to a file of ours",
       [](const std::string& place, const std::string& other) {
         ASSERT_EQ(::symlink(other.c_str(), place.c_str()), 0);
       },
       "is a symbolic link, which is refused"},
      {"a dangling symbolic link",
       [](const std::string& place, const std::string& other) {
         ASSERT_EQ(::symlink((other + ".not-yet").c_str(), place.c_str()), 0);
       },
       "is a symbolic link, which is refused"},
      {"a directory",
       [](const std::string& place, const std::string&) {
         ASSERT_EQ(::mkdir(place.c_str(), 0700), 0);
       },
       "is a directory"},
      {"a second name of a file of ours",
       [](const std::string& place, const std::string& other) {
         ASSERT_EQ(::link(other.c_str(), place.c_str()), 0);
       },
       "has other names (hard links), which is refused"},
      {"a FIFO",
       [](const std::string& place, const std::string&) {
         ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0);
       },
       "is not a regular file"},
      {"another user's file",
       [](const std::string& place, const std::string&) {
         std::ofstream(place) << "theirs\n";
         if (::geteuid() != 0 || ::chown(place.c_str(), 65534, 65534) != 0) {
           GTEST_SKIP() << "needs root to give a file away";
         }
       },
       "belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string place = dir / "run.vcd", other = dir / "precious.txt";
    std::ofstream(other) << "keep me\n";
    c.make(place, other);
    if (::testing::Test::IsSkipped()) continue;
    ScriptedClock clock;
    Settings settings;
    settings.trace = place;
    std::vector<std::string> notices;
    auto trace = MakeTrace(settings, clock, [&](const std::string& l) { notices.push_back(l); });
    int code = -1;
    try {
      trace->Start(kFreshPort);
    } catch (const platform::ProgramEnd& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 2);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], ::testing::HasSubstr("TOLVANE_TRACE: " + place + " " + c.says));
    EXPECT_EQ(Slurp(other), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(other + ".not-yet"));
  }
}

TEST(Trace, ARegularFileOfOursIsReplaced) {
  TempDir dir;
  const std::string path = dir / "run.vcd";
  std::ofstream(path) << std::string(10000, '@');
  ScriptedClock clock;
  Settings settings;
  settings.trace = path;
  auto trace = MakeTrace(settings, clock, [](const std::string&) {});
  trace->Start(kFreshPort);
  const std::string text = Slurp(path);
  EXPECT_THAT(text, ::testing::StartsWith("$version"));
  EXPECT_EQ(text.find('@'), std::string::npos);
}

TEST(Trace, DumpvarsHoldWhatTheBackendKnowsAndXElsewhere) {
  {
    Traced t(KnownRegisters{0xFD, 0x04, 0x58, 0x0F});
    const Vcd vcd = t.Read();
    EXPECT_EQ(vcd.Bits("data", 0, 8), 0xFD);
    EXPECT_EQ(vcd.initial.at("data1"), "0");
    EXPECT_EQ(vcd.Bits("control", 0, 4), 0x04);
    EXPECT_EQ(vcd.Bits("status", 3, 5), 0x58);
    EXPECT_EQ(vcd.Bits("controlin", 0, 4), 0x0F);
    t.clock.now = 5;
    t.trace->DataWrite(0xFC);
    EXPECT_THAT(t.Read().changes.at("data0"), ElementsAre(Pair(5, "0")));
    EXPECT_EQ(t.Read().changes.count("data2"), 0u) << "only the bit that changed";
  }
  {
    Traced t(KnownRegisters{});
    const Vcd vcd = t.Read();
    for (const char* name : {"data0", "data7", "control3", "status3", "controlin0"}) {
      EXPECT_EQ(vcd.initial.at(name), "x") << name;
    }
    EXPECT_EQ(vcd.initial.at("tone"), "0");
    EXPECT_EQ(vcd.initial.at("wr_data"), "0");
    t.clock.now = 5;
    t.trace->DataWrite(0x00);
    EXPECT_EQ(t.Read().changes.at("data7").size(), 1u) << "the first access writes every bit";
  }
}

// The signal handlers' part: a stop closes a sounding tone, a continue opens
// it again, an ending closes it for good; each in time order.
TEST(Trace, ASignalClosesTheSoundingToneAndAContinueOpensItAgain) {
  Traced t;
  t.clock.now = 10;
  t.trace->Tone(880);
  t.clock.now = 20;
  platform::linux_os::RunStopCleanups();
  t.clock.now = 30;
  platform::linux_os::RunContinueCleanups();
  t.clock.now = 40;
  t.trace->Tone(900);
  t.clock.now = 50;
  platform::linux_os::RunEmergencyCleanups();
  platform::linux_os::RunEmergencyCleanups();  // a second signal writes nothing more
  const std::string text = Slurp(t.path);
  EXPECT_EQ(text.back(), '\n');
  const Vcd vcd(text);
  EXPECT_THAT(vcd.changes.at("tone"),
              ElementsAre(Pair(10, "1"), Pair(20, "0"), Pair(30, "1"), Pair(50, "0")));
  EXPECT_THAT(
      vcd.changes.at("speaker_hz"),
      ElementsAre(Pair(10, "880"), Pair(20, "0"), Pair(30, "880"), Pair(40, "900"), Pair(50, "0")));
  EXPECT_THAT(vcd.stamps, ElementsAre(0, 10, 20, 30, 40, 50));

  // Silence stays silence: nothing is written for a stop without a tone.
  Traced quiet;
  quiet.trace->Tone(0);
  const std::string before = Slurp(quiet.path);
  platform::linux_os::RunStopCleanups();
  platform::linux_os::RunContinueCleanups();
  platform::linux_os::RunEmergencyCleanups();
  EXPECT_EQ(Slurp(quiet.path), before);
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
  // Starting values known (the simulated port) and unknown (`x`, a real port).
  for (const KnownRegisters& known : {kFreshPort, KnownRegisters{}}) {
    Traced t(known);
    WriteSample(t);
    const auto [status, output] = RunTool({"sigrok-cli", "-I", "vcd", "-i", t.path, "-O", "bits"});
    EXPECT_EQ(status, 0) << output;
    EXPECT_THAT(output, ::testing::HasSubstr("data0:"));
    EXPECT_THAT(output, ::testing::HasSubstr("wr_data:"));
    EXPECT_THAT(output, ::testing::Not(::testing::HasSubstr("rror")));
  }
}

TEST(Trace, GtkwavesConverterReadsIt) {
  if (!Installed("vcd2fst")) GTEST_SKIP() << "vcd2fst (GTKWave) is not installed";
  for (const KnownRegisters& known : {kFreshPort, KnownRegisters{}}) {
    Traced t(known);
    WriteSample(t);
    const std::string fst = t.dir / "run.fst";
    const auto [status, output] = RunTool({"vcd2fst", t.path, fst});
    EXPECT_EQ(status, 0) << output;
    std::ifstream converted(fst, std::ios::binary | std::ios::ate);
    EXPECT_GT(static_cast<long>(converted.tellg()), 0L);
  }
}

}  // namespace
