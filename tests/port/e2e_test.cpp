// The real programs on the simulated port, in a real terminal (a private
// tmux server), with pinboard as the wiring. Every run has a timeout and a
// private runtime directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/linux/port/sim_port.h"
#include "tests/common/pinboard_json.h"
#include "tests/common/tmux_session.h"

namespace {

using kit_test::Bin;
using kit_test::JsonField;
using kit_test::Quoted;
using kit_test::Shell;
using kit_test::Slurp;
using kit_test::TmuxSession;
using ::testing::HasSubstr;
using ::testing::Not;

// Counts newline characters, so a last line without its newline does not count: "a\nb" gives 1 and
// an empty text 0. Comparing the result with 1u therefore also asks that the one message ends in a
// newline.
size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// pinboard on the session's simulated port.
std::string Pinboard(const TmuxSession& w, const std::string& args) {
  // The exit status is dropped here, so a caller sees a pinboard that failed through the text
  // alone.
  return Shell(w.Env("") + Bin("pinboard") + " " + args).out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps googletest from running the test body, so the bodies can take tmux for
    // granted.
    if (!TmuxSession::Available()) GTEST_SKIP() << "tmux is not installed";
  }
};

TEST_F(EndToEnd, HelloGreetsAfterTwoSecondsAndEndsWith0) {
  TmuxSession w;
  ASSERT_TRUE(w.Start(Bin("hello")));
  EXPECT_EQ(w.ExitStatus(), 0);
  // A lower bound with no upper one: a slow machine may take longer without failing the test.
  EXPECT_GE(w.RunMs(), 2000);
  const std::string screen = w.Text();
  EXPECT_THAT(screen, HasSubstr("Tolvane Initialized with parallel port address = 0278"));
  EXPECT_THAT(screen, HasSubstr("Hello World."));
}

TEST_F(EndToEnd, MirrorFollowsPin15AndEndsOnAKey) {
  TmuxSession w;
  const std::string trace = w.Path("mirror.vcd");
  ASSERT_TRUE(w.Start("TOLVANE_TRACE=" + trace + " " + Bin("mirror")));
  // Starts pinboard afresh at each call, so the waits below poll the port's present state and not
  // a value read once.
  auto data = [&w] { return JsonField(Pinboard(w, "LPT2 show --json"), "data"); };
  // Until mirror has written the control register, a data value of 0 would tell nothing about it:
  // it could be what the port held before the loop ran. Waiting for a write count other than 0
  // puts the checks after mirror's start.
  ASSERT_TRUE(kit_test::WaitUntil([&] {
    return JsonField(Pinboard(w, "LPT2 show --json"), "control_writes") != "0";
  })) << "mirror's loop never read the inputs";
  EXPECT_EQ(data(), "0");
  Pinboard(w, "LPT2 ground 15");
  // The value is the whole data register: 2 is bit 1, which is data1 on pin 3, with the other
  // seven bits low. mirror runs in its own process and reacts some time after pinboard returns,
  // hence a wait and not a single comparison.
  EXPECT_TRUE(kit_test::WaitUntil([&] { return data() == "2"; })) << "pin 3 did not go high";
  Pinboard(w, "LPT2 open 15");
  EXPECT_TRUE(kit_test::WaitUntil([&] { return data() == "0"; })) << "pin 3 did not go low";
  w.Keys("q");
  EXPECT_EQ(w.ExitStatus(), 0);

  // Read after the exit status is in, so that what mirror writes to the trace while ending is
  // there too.
  const std::string vcd = Slurp(trace);
  ASSERT_FALSE(vcd.empty());
  EXPECT_EQ(vcd.back(), '\n') << "the trace ends whole";
  // In a VCD file a scalar change is the value followed directly by the variable's identifier
  // code, here 1 and B. The newlines on both sides make the match a whole line, so a declaration
  // that holds the same characters cannot pass for a change.
  EXPECT_THAT(vcd, HasSubstr("\n1B\n")) << "data1 (pin 3) went high in the trace";
}

// Output that cannot be written is never lost without a word: one line on
// stderr and a status that is not 0.
TEST_F(EndToEnd, EveryCommandReportsAFailedWriteOfItsOutput) {
  // The status is compared exactly and the message as a substring of stderr. hello has a row of
  // its own kind: it ends with runtime error 101, where the other commands end with 1.
  struct Row {
    const char* command;
    int status;
    const char* says;
  } rows[] = {
      {"hello", 101, "Runtime error 101: disk write error"},
      {"pinboard LPT2 show --json", 1,
       "pinboard: cannot write its output: No space left on device"},
      {"pinboard --version", 1, "pinboard: cannot write its output: No space left on device"},
      {"speak.exe --help", 1, "speak.exe: cannot write its output: No space left on device"},
      {"tolvane LPT2 get", 1, "tolvane: cannot write its output: No space left on device"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // A new session for each row, so the err file and port state of one command do not reach the
    // next.
    TmuxSession w;
    // Each write to /dev/full fails with ENOSPC, which gives the "No space left on device" of the
    // messages. stderr goes to a file of its own, so the report itself can still be written.
    const auto [rc, out] =
        Shell(w.Env() + Bin(row.command) + " </dev/null >/dev/full 2>" + w.Path("err"));
    EXPECT_EQ(rc, row.status);
    const std::string err = w.File("err");
    EXPECT_EQ(Lines(err), 1u) << err;
    EXPECT_THAT(err, HasSubstr(row.says));
  }
}

// The status of `command` (a sh line) whose standard output is a pipe that
// nobody reads any more; its stderr goes to `err`.
int StatusIntoAClosedPipe(const std::string& command, const std::string& err) {
  // A write raises SIGPIPE once no process holds the pipe's reading end. That is why the child
  // closes its copy as well as the parent: a copy left open in the writer itself would count as a
  // reader.
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[0]);
    ::close(ends[1]);
    // The shell takes SIGPIPE at its default, whatever the test has set.
    ::signal(SIGPIPE, SIG_DFL);
    ::execl("/bin/sh", "sh", "-c", (command + " </dev/null 2>" + Quoted(err)).c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[0]);
  ::close(ends[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Follows the shell's convention for a death by signal: SIGPIPE is 13, so it gives 128 + 13 =
  // 141. A shell that outlives its command and exits with 141 gives the same number through the
  // next line.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A reader that went away ends a command quietly, as Unix tools end: 141.
TEST_F(EndToEnd, AClosedPipeEndsEveryCommandQuietly) {
  for (const char* command :
       {"hello", "pinboard LPT2 show --json", "speak.exe --help", "tolvane LPT2 get"}) {
    SCOPED_TRACE(command);
    TmuxSession w;
    // With exec the shell gives its process to the command, so waitpid meets the command's own end
    // and not a shell's account of it.
    EXPECT_EQ(StatusIntoAClosedPipe("exec " + w.Env() + Bin(command), w.Path("err")), 141);
    EXPECT_EQ(w.File("err"), "") << "nothing said";
  }
}

TEST_F(EndToEnd, ABackendNotAllowedEndsWith2AndOneLine) {
  TmuxSession w;
  const auto [rc, out] =
      Shell(w.Env("TOLVANE_BACKEND=bogus") + Bin("hello") + " </dev/null 2>" + w.Path("err"));
  EXPECT_EQ(rc, 2);
  // Even the line about the parallel port address, which hello prints at its start, must not
  // appear: the settings are checked before it.
  EXPECT_EQ(out, "") << "nothing before the settings are good";
  const std::string err = w.File("err");
  EXPECT_EQ(Lines(err), 1u) << err;
  // The substring ends after two names, so the list of allowed backends may go on; other tests
  // here set sim and gpio.
  EXPECT_THAT(err, HasSubstr("TOLVANE_BACKEND=bogus is not allowed; use one of: auto, ppdev"));
}

TEST_F(EndToEnd, WithoutAPortTheStartSaysItRunsOnTheSimulatedPort) {
  // The kernel lists its registered ports in this directory. Where it is absent, ls prints
  // nothing, grep fails and the test runs; where a port is found, the notice about the simulated
  // one cannot be expected.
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

// A start-up notice on stderr stands below the start-up lines written before it.
TEST_F(EndToEnd, ABackendsNoticeStandsBelowTheLinesWrittenBeforeIt) {
  if (Shell("ls /proc/sys/dev/parport 2>/dev/null | grep -q parport").status == 0) {
    GTEST_SKIP() << "this machine has a parallel port";
  }
  TmuxSession w;
  // The order of the redirections matters: 2>&1 comes after the file, so both streams share one
  // open file and one offset. The order of the text in it is then the order of the writes, and
  // start-up lines still held in a buffer when the notice goes out would land below it.
  const auto [rc, out] =
      Shell(w.Env("") + Bin("hello") + " </dev/null >" + w.Path("both") + " 2>&1");
  EXPECT_EQ(rc, 0);
  const std::string both = w.File("both");
  const size_t initialized = both.find("Tolvane Initialized with parallel port address = 0278");
  const size_t notice = both.find("No parallel port at LPT2 (0278): using the simulated port");
  const size_t hello = both.find("Hello World.");
  ASSERT_NE(initialized, std::string::npos) << both;
  // A text that is not found gives npos, the largest size_t, which would pass the comparison on
  // the next line. It has to be ruled out first.
  ASSERT_NE(notice, std::string::npos) << both;
  EXPECT_LT(initialized, notice) << both;
  EXPECT_LT(notice, hello) << both;
}

// $dumpvars of a trace: variable name -> its first value.
std::map<std::string, std::string> DumpVars(const std::string& vcd) {
  // name_of leads from a VCD identifier code to the variable's name; values is keyed by that name,
  // so callers need not know the codes.
  std::map<std::string, std::string> name_of, values;
  std::istringstream in(vcd);
  std::string line;
  bool dumping = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, kind, width, code, name;
    words >> first;
    // A declaration reads kind, width, code, name after $var. From "$var wire 1 B data1 $end" this
    // keeps B -> data1 and ignores the rest.
    if (first == "$var" && words >> kind >> width >> code >> name) name_of[code] = name;
    if (first == "$dumpvars") dumping = true;
    // Counts as the end just after $dumpvars has been seen, so an $end that closes an earlier
    // header section does not stop the reading.
    if (first == "$end" && dumping) break;
    // Leaves out keyword lines, $dumpvars itself among them, and real values, which start with r
    // and have a blank before their code. What remains is read as one value character and a code:
    // "1B" becomes data1 = "1".
    if (dumping && line.size() >= 2 && line[0] != '$' && line[0] != 'r') {
      values[name_of[line.substr(1)]] = line.substr(0, 1);
    }
  }
  return values;
}

// The trace's first values are the simulated port's latches as another run
// left them.
TEST_F(EndToEnd, TheTraceStartsFromTheSimulatedPortsLatches) {
  TmuxSession w;
  {
    // The block ends the port's life before hello starts, so hello finds the latches as a finished
    // run left them. Offset 0 is the data register and offset 2 the control register.
    auto port = platform::linux_os::SimPort::Open(w.dir(), 0x278);
    port->Write(0, 0xFD);
    port->Write(2, 0x04);
  }
  const std::string trace = w.Path("run.vcd");
  const auto [rc, out] = Shell(w.Env("TOLVANE_BACKEND=sim TOLVANE_TRACE=" + Quoted(trace)) +
                               Bin("hello") + " </dev/null 2>/dev/null");
  ASSERT_EQ(rc, 0);
  const std::map<std::string, std::string> first = DumpVars(Slurp(trace));
  std::string data, control;
  // From the highest bit down, so the string reads as the binary number. A variable missing from
  // the trace shows as "?" in the failure message, where at() alone would throw.
  for (int bit = 7; bit >= 0; --bit)
    data +=
        first.count("data" + std::to_string(bit)) ? first.at("data" + std::to_string(bit)) : "?";
  for (int bit = 3; bit >= 0; --bit)
    control += first.count("control" + std::to_string(bit))
                   ? first.at("control" + std::to_string(bit))
                   : "?";
  // 0xFD has bit 1 alone low, and 0x04 has bit 2 alone high: each value tells its bits apart from
  // a register that starts at all zeros or all ones.
  EXPECT_EQ(data, "11111101");
  EXPECT_EQ(control, "0100");
}

// Every run that ends with 2 before its first port access leaves an existing
// trace as it was; so does one whose trace's place is refused.
TEST_F(EndToEnd, ARefusedRunLeavesAnExistingTraceByteForByte) {
  // One refusal per row. make prepares the session's directory and is null where the settings
  // alone bring the refusal; says is a part of the single line expected on stderr.
  struct Case {
    const char* name;
    const char* settings;
    void (*make)(const TmuxSession& w);
    const char* says;
  } cases[] = {
      {"a setting refused", "TOLVANE_BACKEND=bogus", nullptr, "TOLVANE_BACKEND=bogus"},
      {"a sound setting refused", "TOLVANE_BACKEND=sim TOLVANE_SOUND=loud", nullptr,
       "TOLVANE_SOUND=loud"},
      {"the runtime directory refused", "TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR=@runtime",
       [](const TmuxSession& w) {
         // The link leads to a directory that is private and exists, so the link itself is the one
         // thing left to refuse.
         ASSERT_EQ(::mkdir(w.Path("elsewhere").c_str(), 0700), 0);
         ASSERT_EQ(::symlink(w.Path("elsewhere").c_str(), w.Path("runtime").c_str()), 0);
       },
       "symbolic link"},
      {"the simulated port's directory refused", "TOLVANE_BACKEND=sim",
       [](const TmuxSession& w) { std::ofstream(w.Path("sim")) << "not a directory"; },
       "is a file, not a directory"},
      {"the runtime directory open to others", "TOLVANE_BACKEND=sim TOLVANE_RUNTIME_DIR=@runtime",
       [](const TmuxSession& w) {
         ASSERT_EQ(::mkdir(w.Path("runtime").c_str(), 0700), 0);
         // mkdir's mode is cut by the umask, chmod's is not. The separate call gives exactly the
         // 0777 that the message quotes.
         ASSERT_EQ(::chmod(w.Path("runtime").c_str(), 0777), 0);
       },
       "can be written by others (mode 0777; chmod 700 it)"},
      {"the simulated port's directory open to others", "TOLVANE_BACKEND=sim",
       [](const TmuxSession& w) {
         ASSERT_EQ(::mkdir(w.Path("sim").c_str(), 0700), 0);
         // 0755 | 0022 is 0777: the usual directory mode plus write permission for group and
         // others.
         ASSERT_EQ(::chmod(w.Path("sim").c_str(), 0755 | 0022), 0);
       },
       "can be written by others (mode 0777; chmod 700 it)"},
      {"a trace with another name", "TOLVANE_BACKEND=sim",
       [](const TmuxSession& w) {
         std::ofstream(w.Path("notes")) << "";
         // Gives run.vcd a second name before the loop fills it. Writing through the name later
         // keeps the same inode, so the link count stays at 2 and the old text is in place when
         // hello starts.
         ASSERT_EQ(::link(w.Path("notes").c_str(), w.Path("run.vcd").c_str()), 0);
       },
       "has other names (hard links), which is refused"},
      {"an explicit backend that cannot be had", "TOLVANE_BACKEND=ppdev TOLVANE_LPT2=/dev/parport9",
       nullptr, "/dev/parport9"},
      {"gpio without lines", "TOLVANE_BACKEND=gpio", nullptr, "names no gpio lines"},
  };
  const std::string before = "the last run's trace\n#0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmuxSession w;
    if (c.make) c.make(w);
    // An ASSERT that fails inside make returns from that lambda alone. Without this check the row
    // would go on with its directory half prepared.
    if (::testing::Test::HasFatalFailure()) return;
    const std::string trace = w.Path("run.vcd");
    // Comes after make, since link() fails when run.vcd already exists.
    std::ofstream(trace) << before;
    std::string settings = c.settings;
    // "@runtime" stands for a path in the session's directory.
    if (const size_t at = settings.find("@runtime"); at != std::string::npos) {
      // 8 is the length of "@runtime". The path is put in here because the table is built before
      // any session, and so any directory, exists.
      settings.replace(at, 8, Quoted(w.Path("runtime")));
    }
    const auto [rc, out] = Shell(w.Env(settings + " TOLVANE_TRACE=" + Quoted(trace)) +
                                 Bin("hello") + " </dev/null 2>" + w.Path("err"));
    EXPECT_EQ(rc, 2);
    const std::string err = w.File("err");
    EXPECT_EQ(Lines(err), 1u) << err;
    EXPECT_THAT(err, HasSubstr(c.says));
    // Compares the full content, so a trace that was truncated, appended to or started anew fails
    // alike.
    EXPECT_EQ(Slurp(trace), before);
  }
}

TEST_F(EndToEnd, ATraceInPlaceOfASymbolicLinkIsRefusedAndItsTargetKept) {
  TmuxSession w;
  std::ofstream(w.Path("precious")) << "keep me\n";
  ASSERT_EQ(::symlink(w.Path("precious").c_str(), w.Path("run.vcd").c_str()), 0);
  const auto [rc, out] =
      Shell(w.Env("TOLVANE_BACKEND=sim TOLVANE_TRACE=" + Quoted(w.Path("run.vcd"))) + Bin("hello") +
            " </dev/null 2>" + w.Path("err"));
  EXPECT_EQ(rc, 2);
  const std::string err = w.File("err");
  EXPECT_EQ(Lines(err), 1u) << err;
  EXPECT_THAT(err, HasSubstr("is a symbolic link, which is refused"));
  EXPECT_EQ(w.File("precious"), "keep me\n");
  struct stat st {};
  // lstat looks at the link itself where stat would follow it to the target. A link replaced by a
  // plain file would thus be noticed even with the target unharmed.
  ASSERT_EQ(::lstat(w.Path("run.vcd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// mirror traced onto a full disk (a small tmpfs): the trace ends on a whole
// line with time stamps that never go back, one line says it stops, and the
// program runs on.
TEST_F(EndToEnd, ATraceOnAFullDiskEndsOnAWholeLine) {
  TmuxSession w;
  const std::string full = w.Path("full");
  ASSERT_EQ(::mkdir(full.c_str(), 0700), 0);
  // Mounting needs rights that an ordinary user lacks, so a refusal skips the test and does not
  // fail it.
  if (Shell("mount -t tmpfs -o size=64k tmpfs " + Quoted(full) + " 2>/dev/null").status != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Every access recorded: mirror's polls then fill the disk at once.
  ASSERT_TRUE(w.Start("TOLVANE_TRACE=" + Quoted(full + "/run.vcd") +
                      " TOLVANE_TRACE_ACCESSES=all " + Bin("mirror") + " 2>" +
                      Quoted(w.Path("err"))));
  // Text on stderr is the sign that the disk is full and the trace has stopped. The key sent after
  // it, with status 0, shows that mirror still ran and took input.
  EXPECT_TRUE(kit_test::WaitUntil([&] { return !w.File("err").empty(); }));
  w.Keys("q");
  EXPECT_EQ(w.ExitStatus(), 0);
  // The trace lives on the tmpfs and goes with it, so it is read before the umount. The checks on
  // it follow the umount, so that one that fails cannot leave the disk mounted.
  const std::string vcd = Slurp(full + "/run.vcd");
  Shell("umount " + Quoted(full));
  // An exact comparison: the notice must come once, not again for each later record that cannot be
  // written.
  EXPECT_EQ(w.File("err"), "TOLVANE_TRACE: the trace stops here: No space left on device\n");
  // The disk holds 65536 bytes. A trace that stopped near its start could pass the checks below
  // with hardly a time stamp in it.
  ASSERT_GT(vcd.size(), 30000u);
  EXPECT_EQ(vcd.back(), '\n') << "the trace ends on a whole line";
  std::istringstream lines(vcd);
  std::string line;
  uint64_t last = 0;
  while (std::getline(lines, line)) {
    // Time stamps are the lines that start with #, such as "#1500"; value changes and header lines
    // are passed over.
    if (line.empty() || line[0] != '#') continue;
    const uint64_t now = std::stoull(line.substr(1));
    // Equal stamps are allowed, as several records may fall on the same time.
    EXPECT_GE(now, last) << "time stamps never go back";
    last = now;
  }
}

// The state file cut short, removed or replaced under a running program:
// one line that says so, the terminal given back, status 2, no bus error.
TEST_F(EndToEnd, AStateFileChangedUnderARunningProgramEndsItWithOneLine) {
  // change does its harm while mirror runs; says is the part of the message after the file's path.
  struct Row {
    const char* name;
    void (*change)(const TmuxSession& w);
    const char* says;
  } rows[] = {
      {"cut short",
       [](const TmuxSession& w) { ASSERT_EQ(::truncate(w.Path("sim/0278").c_str(), 0), 0); },
       "was cut short by another process; remove it to start afresh"},
      {"removed, and pinboard makes a new one",
       [](const TmuxSession& w) {
         // mirror keeps the unlinked file open while pinboard makes another at the same path. The
         // path exists again, so its mere presence does not show that the file is still mirror's.
         ASSERT_EQ(::unlink(w.Path("sim/0278").c_str()), 0);
         Pinboard(w, "LPT2 show");
       },
       "was removed or replaced by another process; start the program again"},
      {"replaced by a rename",
       [](const TmuxSession& w) {
         ASSERT_EQ(::mkdir(w.Path("other").c_str(), 0700), 0);
         platform::linux_os::SimPort::Open(w.Path("other"), 0x278);
         // A rename puts the new file in place in one step, so there is no moment at which the
         // path is missing.
         ASSERT_EQ(::rename(w.Path("other/sim/0278").c_str(), w.Path("sim/0278").c_str()), 0);
       },
       "was removed or replaced by another process; start the program again"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TmuxSession w;
    ASSERT_TRUE(w.Start(Bin("mirror")));
    // The change must meet a program that already uses the file: before that there may be no
    // sim/0278 to cut or remove.
    ASSERT_TRUE(kit_test::WaitUntil([&] {
      return JsonField(Pinboard(w, "LPT2 show --json"), "control_writes") != "0";
    })) << "mirror's loop never read the inputs";
    row.change(w);
    // No key is sent: mirror has to notice the change and end by itself.
    EXPECT_EQ(w.ExitStatus(), 2);
    // Rows joined, and the blanks where they wrap gone.
    auto joined = [](std::string text) {
      text.erase(
          std::remove_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == ' '; }),
          text.end());
      return text;
    };
    // The session's path can be long, so the terminal may wrap the message at any column. The
    // expected text goes through the same removal, or its own blanks would keep it from matching.
    EXPECT_THAT(joined(w.Text()), HasSubstr(joined("The simulated port's file " +
                                                   w.Path("sim/0278") + " " + row.says)));
    EXPECT_THAT(w.Text(), Not(HasSubstr("AddressSanitizer")));
    EXPECT_EQ(w.File("stty.after"), w.File("stty.before")) << "terminal modes as before";
  }
}

}  // namespace
