// The Linux launcher with real child processes: finding speak.exe, what the
// child is handed, launch errors and exit statuses.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/dos/launcher.h"
#include "programs/orange/orange.h"
#include "programs/switchfind/switchfind.h"
#include "speech/speech.h"
#include "tests/speech/real_dirs.h"

namespace {

using speech_test::ReadAll;
using speech_test::RealLaunchPlatform;
using speech_test::ScratchDirs;
using speech_test::WriteFile;
using speech_test::fs::path;
using speech_test::fs::perms;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr auto kRunnable = perms::owner_all;
// FindOnPath takes files with this mode too, since the search does not ask for the run bit; only
// the launch fails on it.
constexpr auto kNotRunnable = perms::owner_read | perms::owner_write;

// A stand-in speech program: records its arguments (its own name first) and
// copies the line file of drive D that it was given.
const std::string kStandIn =
    "#!/bin/sh\n"
    "out=\"$SPEECH_TEST_OUT\"\n"
    ": > \"$out/args\"\n"
    "for a in \"$0\" \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out/args\"; done\n"
    "cp \"$TOLVANE_DRIVE_D/oneline.txt\" \"$out/line\"\n";

// A program that only marks that it ran.
std::string Marker(const std::string& name) {
  // The script appends to a file named ran, which no other script here creates, so a test shows
  // that a marker stayed idle by checking that the file is absent.
  return "#!/bin/sh\necho " + name + " >> \"$SPEECH_TEST_OUT/ran\"\n";
}

// The directory lies directly under the scratch root, not under work(), so a program put in it can
// be found through a path list but not through the current directory.
path MakeBin(const ScratchDirs& dirs, const std::string& name) {
  const path bin = dirs.root / name;
  speech_test::fs::create_directory(bin);
  return bin;
}

// Takes the launcher's notes in tests that do not check them.
void Ignore(const std::string&) {}

// In both masks the bit is the pin number less ten: 15 gives bit 5 and 17 gives bit 7.
constexpr uint8_t kPin15 = 1 << 5;
constexpr uint8_t kPin17 = 1 << 7;

TEST(RealSpeechProgram, TheProgramsHandTheStandInExactlyTheTailAndTheLine) {
  struct Row {
    const char* name;
    platform::MainBlock main_block;
    uint8_t grounded;
    // One bracketed argument a line, in the order the child got them, so a missing, joined or
    // extra argument changes the text.
    std::string args;  // after the program's own name
    std::string line;
  } rows[] = {
      {"orange", OrangeMain, kPin15, "[d:\\oneline.txt]\n[-s]\n[-q]\n", "The Orange is on. . \r\n"},
      {"switchfind", SwitchfindMain, kPin17, "[d:\\oneline.txt]\n[-s]\n[-q]\n[-p40]\n",
       "Well. That was real cool. . \r\n"},
  };
  for (const Row& row : rows) {
    // A fresh tree for each row: args, line and ran from the first program would otherwise still
    // lie in out() and could satisfy or spoil the checks for the second.
    ScratchDirs dirs;
    const path first = MakeBin(dirs, "first");
    const path second = MakeBin(dirs, "second");
    WriteFile(first / "speak.exe", kStandIn, kRunnable);
    WriteFile(second / "speak.exe", Marker("second"), kRunnable);
    RealLaunchPlatform r(dirs);
    r.f.Env("PATH", first.string() + ":" + second.string());
    r.f.Ground(0, row.grounded).Key(0, "k");
    EXPECT_EQ(r.Run(row.main_block), 0) << row.name;
    // For a script, $0 is the path the kernel was given to run, so the first line shows which of
    // the two speak.exe files started and that its directory was joined to the name.
    EXPECT_EQ(ReadAll(dirs.out() / "args"), "[" + (first / "speak.exe").string() + "]\n" + row.args)
        << row.name;
    // The child makes this copy while it runs, so a match also shows that the line file was
    // complete on disk before the launch.
    EXPECT_EQ(ReadAll(dirs.out() / "line"), row.line) << row.name;
    EXPECT_FALSE(speech_test::fs::exists(dirs.out() / "ran")) << row.name << ": first on PATH wins";
  }
}

TEST(RealSpeechProgram, FoundNowhereIsOneLineAndExitZero) {
  ScratchDirs dirs;
  const path empty = MakeBin(dirs, "empty");
  RealLaunchPlatform r(dirs);
  r.f.Env("PATH", empty.string() + ":/nonexistent");
  r.f.Ground(0, kPin15).Key(0, "k");
  EXPECT_EQ(r.Run(OrangeMain), 0);
  const std::vector<std::string> lines = r.f.Lines();
  // An assertion and not an expectation, because the next check reads the last line but one and
  // would index outside the vector if fewer than two were printed.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Hello World.");
  // The message ends after the colon and its blank: the wanted name is not part of it, and it goes
  // to the console, leaving the error lines empty.
  EXPECT_EQ(lines.back(), "File not found: ");
  EXPECT_THAT(r.f.system.error_lines, IsEmpty());
}

TEST(RealSpeechProgram, OneInALongPathDirectoryIsFoundAndRun) {
  ScratchDirs dirs;
  // The two names alone make 180 characters, so a path cut to a shorter fixed length would miss
  // the file, while each name stays below the usual limit of 255 for one component.
  const path deep = dirs.root / std::string(90, 'd') / std::string(90, 'e');
  speech_test::fs::create_directories(deep);
  WriteFile(deep / "speak.exe", kStandIn, kRunnable);
  RealLaunchPlatform r(dirs);
  r.f.Env("PATH", "/nonexistent:" + deep.string());
  r.f.Ground(0, kPin15).Key(0, "k");
  EXPECT_EQ(r.Run(OrangeMain), 0);
  EXPECT_EQ(ReadAll(dirs.out() / "line"), "The Orange is on. . \r\n");
  EXPECT_EQ(r.f.Lines().back(), "Hello World.") << "no message";
}

// The search finds the file although it cannot be run, so this takes the launch error route, 5,
// and not the "File not found" route of the test above. The mode refuses root as well, because
// running a file needs at least one run bit.
TEST(RealSpeechProgram, OneWithoutItsRunBitPassesSilently) {
  ScratchDirs dirs;
  const path bin = MakeBin(dirs, "bin");
  WriteFile(bin / "speak.exe", kStandIn, kNotRunnable);
  RealLaunchPlatform r(dirs);
  r.f.Env("PATH", bin.string());
  r.f.Ground(0, kPin15).Key(0, "k");
  EXPECT_EQ(r.Run(OrangeMain), 0);
  EXPECT_EQ(r.f.Lines().back(), "Hello World.") << "nothing said about it";
  EXPECT_EQ(r.launcher->LaunchError(), 5);
  EXPECT_FALSE(speech_test::fs::exists(dirs.out() / "args"));
  EXPECT_EQ(r.f.port.DataWrites().size(), 3u) << "the pass went on to output 0";
}

TEST(RealSpeechProgram, TheCurrentDirectoryWinsWithTheBareName) {
  ScratchDirs dirs;
  const path bin = MakeBin(dirs, "bin");
  WriteFile(bin / "speak.exe", Marker("path"), kRunnable);
  WriteFile(dirs.work() / "speak.exe", kStandIn, kRunnable);
  RealLaunchPlatform r(dirs);
  r.f.Env("PATH", bin.string());
  // Starts at 1 so that the 0 expected afterwards can only have been stored by the call.
  uint16_t status = 1;
  EXPECT_EQ(r.Run([&](platform::Platform& p) {
    Speech(p).RunFromPath("speak.exe", "x", status);
    return 0;
  }),
            0);
  EXPECT_EQ(status, 0);
  // The bare name in the first line shows that a file in the current directory is started without
  // any directory in front, unlike one found along PATH.
  EXPECT_EQ(ReadAll(dirs.out() / "args"), "[speak.exe]\n[x]\n");
  EXPECT_FALSE(speech_test::fs::exists(dirs.out() / "ran"));
}

TEST(LinuxLauncher, FindOnPathSkipsDirectoriesAndEmptyEntries) {
  ScratchDirs dirs;
  const path a = MakeBin(dirs, "a");
  const path b = MakeBin(dirs, "b");
  // None of the files to be found here has a run bit, which pins down that FindOnPath looks for a
  // file and leaves permission to run to the launch.
  WriteFile(b / "tool", "", kNotRunnable);
  speech_test::fs::create_directory(a / "tool");
  // A directory with the wanted name in the current directory must not end the search. It also
  // makes the row with no list come out empty.
  speech_test::fs::create_directory(dirs.work() / "tool");
  WriteFile(dirs.work() / "here", "", kNotRunnable);
  WriteFile(b / "here", "", kNotRunnable);
  const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(Ignore);
  struct Row {
    const char* name;
    std::string wanted;
    std::string list;
    // Empty when nothing was found. A hit in the current directory is the bare name, a hit in the
    // list is the entry and the name joined by one slash.
    std::string found;
  } rows[] = {
      {"directories skipped, here and along the list", "tool", a.string() + ":" + b.string(),
       (b / "tool").string()},
      {"empty entries skipped", "tool", "::" + b.string() + ":", (b / "tool").string()},
      {"a trailing slash joins once", "tool", b.string() + "/", (b / "tool").string()},
      {"the current directory first, bare", "here", b.string(), "here"},
      {"no list: the current directory only", "tool", "", ""},
      {"found nowhere", "nothing", a.string() + ":" + b.string(), ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(launcher->FindOnPath(row.wanted, row.list), row.found) << row.name;
  }
}

// A file another user could have planted is passed over, with one line a
// run naming it, and the search goes on; `dir` is where it lies, made as the
// row says, and a good one always waits further on.
TEST(LinuxLauncher, FindOnPathPassesOverFilesOthersCouldHavePlanted) {
  // The number needs no account behind it, as chown accepts any uid.
  constexpr uid_t kOther = 4242;
  struct Row {
    const char* name;
    perms file;
    uid_t file_owner;  // 0: the user's own
    perms dir;
    uid_t dir_owner;
    // A piece of the expected note. An empty one also means that the file in `dir` is taken and
    // that no note is given at all.
    const char* why;  // empty: taken
  } rows[] = {
      {"one's own", kRunnable, 0, perms::owner_all, 0, ""},
      {"group may write it", kRunnable | perms::group_write, 0, perms::owner_all, 0,
       "can be written by others (mode 0720)"},
      {"others may write it", kRunnable | perms::others_write, 0, perms::owner_all, 0,
       "can be written by others (mode 0702)"},
      {"in a directory all may write", kRunnable, 0, perms::all, 0,
       "which others can write (mode 0777, no sticky bit)"},
      {"one's own in a sticky directory all may write", kRunnable, 0,
       perms::all | perms::sticky_bit, 0, ""},
      {"another user's", kRunnable, kOther, perms::owner_all, 0,
       "belongs to another user (uid 4242)"},
      {"another user's in a sticky directory", kRunnable, kOther, perms::all | perms::sticky_bit, 0,
       "belongs to another user (uid 4242)"},
      {"in a directory of another user", kRunnable, 0, perms::owner_all, kOther,
       "a directory of another user (uid 4242)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Only root can give a file to another user, so the rows that need it are skipped for anyone
    // else. The remaining rows still run.
    if ((row.file_owner != 0 || row.dir_owner != 0) && ::geteuid() != 0) continue;
    ScratchDirs dirs;
    const path dir = MakeBin(dirs, "dir");
    const path good = MakeBin(dirs, "good");
    WriteFile(dir / "tool", "", row.file);
    WriteFile(good / "tool", "", kRunnable);
    if (row.file_owner != 0) {
      ASSERT_EQ(::chown((dir / "tool").c_str(), row.file_owner, 0), 0);
    }
    // Sets the exact mode, which the umask would have narrowed at creation; the notes quote it in
    // octal. For the file, 0700 with group write gives the 0720 expected above.
    speech_test::fs::permissions(dir, row.dir);
    if (row.dir_owner != 0) {
      ASSERT_EQ(::chown(dir.c_str(), row.dir_owner, 0), 0);
    }
    // The list and the launcher are new for each row, so the once-a-run memory starts empty. The
    // list is declared first because the launcher's callback refers to it and must not outlive it.
    std::vector<std::string> lines;
    const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(
        [&lines](const std::string& line) { lines.push_back(line); });
    const std::string list = dir.string() + ":" + good.string();
    const std::string taken = std::string(row.why).empty() ? dir / "tool" : good / "tool";
    EXPECT_EQ(launcher->FindOnPath("tool", list), taken);
    // The same search again must give the same answer without a second note: the file stays
    // refused, only the telling is done once.
    EXPECT_EQ(launcher->FindOnPath("tool", list), taken);
    if (std::string(row.why).empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      ASSERT_EQ(lines.size(), 1u) << "once a run";
      EXPECT_THAT(lines[0], StartsWith((dir / "tool").string() + " is not run: it "));
      EXPECT_THAT(lines[0], HasSubstr(row.why));
    }
  }
}

TEST(LinuxLauncher, FindOnPathJudgesTheDirectoryALinkLeadsTo) {
  ScratchDirs dirs;
  const path wide = MakeBin(dirs, "wide");
  const path bin = MakeBin(dirs, "bin");
  WriteFile(wide / "tool", "", kRunnable);
  speech_test::fs::permissions(wide, perms::all);
  // The link lies in bin but its target lies in the directory open to all. Judging only bin would
  // accept the tool, so the search has to follow the link before it looks at the directory.
  speech_test::fs::create_symlink(wide / "tool", bin / "tool");
  std::vector<std::string> lines;
  const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(
      [&lines](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(launcher->FindOnPath("tool", bin.string()), "");
  ASSERT_EQ(lines.size(), 1u);
  // The note names the resolved directory, and the temporary directory may itself be reached
  // through a link, so the expected text is resolved too.
  EXPECT_THAT(lines[0], HasSubstr("sits in " + speech_test::fs::canonical(wide).string() +
                                  ", which others can write"));
}

// After the current directory and PATH, the running program's own directory.
TEST(LinuxLauncher, FindOnPathLooksBesideTheRunningProgramLast) {
  ScratchDirs dirs;
  // Static so that the lambda below can use it without capturing anything. It is assigned
  // separately because an initializer would run only once and keep a deleted tree's path when the
  // test is repeated in one process.
  static path own;
  own = MakeBin(dirs, "own");
  const path bin = MakeBin(dirs, "bin");
  WriteFile(own / "tool", "", kRunnable);
  WriteFile(own / "both", "", kRunnable);
  WriteFile(bin / "both", "", kRunnable);
  platform::linux_os::LaunchOps ops;
  ops.own_dir = [] { return own.string(); };
  const std::unique_ptr<platform::Launcher> launcher =
      platform::linux_os::MakeLauncher(ops, Ignore);
  // The name tool exists only in own, so this hit proves the last step of the search, while both
  // exists in two places and proves the order.
  EXPECT_EQ(launcher->FindOnPath("tool", bin.string()), (own / "tool").string());
  EXPECT_EQ(launcher->FindOnPath("both", bin.string()), (bin / "both").string()) << "PATH first";
  EXPECT_EQ(launcher->FindOnPath("none", bin.string()), "");
  // Checks the real lookup, which the replaced own_dir above bypasses.
  EXPECT_EQ(platform::linux_os::RunningProgramDir(),
            speech_test::fs::canonical("/proc/self/exe").parent_path().string());
}

TEST(LinuxLauncher, LaunchErrorsOfRealFiles) {
  ScratchDirs dirs;
  WriteFile(dirs.work() / "plain", "just text\n", kNotRunnable);
  // The system reports ENOENT for a missing interpreter just as for a missing file. The launcher
  // must tell them apart: this script exists, so it gives 11 and not 2.
  WriteFile(dirs.work() / "orphan", "#!/nonexistent/sh\necho hi\n", kRunnable);
  // The literal is split because a hex escape swallows every hex digit after it, and the E of ELF
  // is one. The length 12 is the one escaped byte plus the eleven characters that follow.
  WriteFile(dirs.work() / "garbage",
            std::string("\x7f"
                        "ELF?garbage",
                        12),
            kRunnable);
  speech_test::fs::create_directory(dirs.work() / "dir");
  const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(Ignore);
  struct Row {
    const char* name;
    std::string path;
    int launch_error;
  } rows[] = {
      {"empty path", "", 2},
      {"missing file", "nosuch", 2},
      {"a file used as a directory", "plain/x", 3},
      {"a directory", "dir", 5},
      {"no run bit", "plain", 5},
      {"not a program", "garbage", 11},
      {"a script whose interpreter is missing", "orphan", 11},
      {"a program", "/bin/true", 0},
  };
  for (const Row& row : rows) {
    // One launcher serves all rows, so the last one, which starts properly, also shows that a new
    // launch clears the error left by the one before.
    launcher->RunProgram(row.path, "");
    EXPECT_EQ(launcher->LaunchError(), row.launch_error) << row.name;
    // The exit code is 0 even when nothing was started, so a caller has to ask LaunchError to tell
    // a failed launch from a clean exit.
    EXPECT_EQ(launcher->ExitCodeOf(), 0) << row.name;
  }
}

TEST(LinuxLauncher, ExitCodeOfGivesTheCodeOrTheSignal) {
  ScratchDirs dirs;
  const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(Ignore);
  struct Row {
    const char* body;
    // The low byte holds the exit code or the signal number, and the high byte is 1 for a signal.
    // SIGTERM is 15, which gives 0x010F, while exit 255 stays 0x00FF.
    uint16_t status;
  } rows[] = {
      {"exit 0", 0x0000},
      {"exit 1", 0x0001},
      {"exit 255", 0x00FF},
      {"kill -TERM $$", 0x0100 | SIGTERM},
      {"kill -KILL $$", 0x0100 | SIGKILL},
  };
  for (const Row& row : rows) {
    WriteFile(dirs.work() / "child", std::string("#!/bin/sh\n") + row.body + "\n", kRunnable);
    launcher->RunProgram("./child", "");
    EXPECT_EQ(launcher->LaunchError(), 0) << row.body;
    EXPECT_EQ(launcher->ExitCodeOf(), row.status) << row.body;
  }
}

TEST(LinuxLauncher, TheChildStartsWithSignalsAtTheirDefault) {
  ScratchDirs dirs;
  WriteFile(dirs.work() / "child", "#!/bin/sh\nkill -INT $$\nexit 0\n", kRunnable);
  struct sigaction ignore {};
  // An ignored signal stays ignored across exec, unlike one with a handler. If the launcher did
  // not reset it, the child's kill would do nothing, the script would reach exit 0 and the status
  // would be 0.
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  sigaction(SIGINT, &ignore, &old);
  const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(Ignore);
  launcher->RunProgram("./child", "");
  // Put back before the check, since the setting belongs to the whole test process and would carry
  // over into later tests.
  sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(launcher->ExitCodeOf(), 0x0100 | SIGINT) << "an ignored SIGINT is not inherited";
}

TEST(LinuxLauncher, TheTailIsCutTo126AndSplitAtBlanks) {
  ScratchDirs dirs;
  WriteFile(dirs.work() / "speak.exe", kStandIn, kRunnable);
  WriteFile(dirs.drive() / "oneline.txt", "", kNotRunnable);
  const std::unique_ptr<platform::Launcher> launcher = platform::linux_os::MakeLauncher(Ignore);
  struct Row {
    const char* name;
    // Cut first, then split: with 126 b's, a blank and a c, the blank is character 127, so both it
    // and the c are lost and one argument remains. Quotes are ordinary characters, so "a b" in
    // double quotes becomes two arguments, each keeping one quote.
    std::string tail;
    std::string args;
  } rows[] = {
      {"blanks and tabs", "  d:\\a.txt  -s\t-q ", "[d:\\a.txt]\n[-s]\n[-q]\n"},
      {"no quoting", "\"a b\" 'c'", "[\"a]\n[b\"]\n['c']\n"},
      {"130 characters", std::string(130, 'a'), std::string("[") + std::string(126, 'a') + "]\n"},
      {"a blank at 127", std::string(126, 'b') + " c",
       std::string("[") + std::string(126, 'b') + "]\n"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    launcher->RunProgram("speak.exe", row.tail);
    ASSERT_EQ(launcher->LaunchError(), 0) << row.name;
    EXPECT_EQ(ReadAll(dirs.out() / "args"), "[speak.exe]\n" + row.args) << row.name;
  }
}

TEST(LinuxLauncher, FailuresOfTheSystemCallsAreMapped) {
  struct Row {
    int error;
    int launch_error;
  } rows[] = {{ENOENT, 2}, {ENOTDIR, 3}, {ELOOP, 3},  {EACCES, 5},   {EPERM, 5},
              {ENOMEM, 8}, {EAGAIN, 8},  {E2BIG, 10}, {ENOEXEC, 11}, {EIO, 5}};
  for (const Row& row : rows) {
    EXPECT_EQ(platform::linux_os::LaunchErrorOf(row.error), row.launch_error) << row.error;
  }
  // Through the seam: a spawn that fails for want of memory stops the program.
  static int injected = 0;
  platform::linux_os::LaunchOps ops;
  // posix_spawn returns its error number instead of setting errno, so returning the value is
  // enough to imitate a failure, and no child is started.
  ops.spawn = [](pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                 char* const[], char* const[]) { return injected; };
  injected = ENOMEM;
  platform::fake::FakePlatform f;
  f.launcher.current_dir = {"speak.exe"};
  const std::unique_ptr<platform::Launcher> launcher =
      platform::linux_os::MakeLauncher(ops, Ignore);
  // Everything is fake except the launcher, which is the real one with only its spawn step
  // replaced.
  platform::Platform p{f.port,    f.clock,  f.console, f.keyboard,
                       f.speaker, f.system, *launcher, f.files};
  EXPECT_EQ(platform::RunMain(p,
                              [](platform::Platform& q) {
                                Speech(q).RunChecked("speak.exe", "x");
                                // Never reached: RunChecked ends the program on this error, so
                                // RunMain gives 0 and not 7.
                                return 7;
                              }),
            0);
  EXPECT_THAT(f.Lines(), ElementsAre("Insufficient memory to run speak.exe"));
}

}  // namespace
