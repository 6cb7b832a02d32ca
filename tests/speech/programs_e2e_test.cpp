// orange and switchfind as built, on the simulated port, with a stand-in
// speak.exe first on PATH and the line file under the runtime directory.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/speech/real_dirs.h"

namespace {

namespace fs = speech_test::fs;
using speech_test::ReadAll;
using speech_test::ScratchDirs;
using speech_test::WriteFile;
using ::testing::HasSubstr;

const std::string kStandIn =
    "#!/bin/sh\n"
    "out=\"$SPEECH_TEST_OUT\"\n"
    ": > \"$out/args\"\n"
    "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> \"$out/args\"; done\n"
    "cp \"$TOLVANE_RUNTIME_DIR/drive-d/oneline.txt\" \"$out/line\"\n";

// The shell line that runs a command of the kit (from `bin_dir`, through
// `runner`) in the scratch tree on the simulated port, with the key "k"
// waiting on its standard input and its output in the tree.
std::string KitLine(const char* runner, const ScratchDirs& dirs, const std::string& path_list,
                    const std::string& command, const std::string& env,
                    const std::string& bin_dir) {
  return "cd '" + dirs.work().string() + "' && " + runner + " env -u TOLVANE_DRIVE_D" +
         " TOLVANE_BACKEND=sim TOLVANE_SOUND=none " + env + " TOLVANE_RUNTIME_DIR='" +
         dirs.runtime().string() + "' PATH='" + path_list + "' " + bin_dir + "/" + command + " <'" +
         (dirs.root / "keys").string() + "' >'" + (dirs.root / "stdout").string() + "' 2>'" +
         (dirs.root / "stderr").string() + "'";
}

// Runs the kit's command and gives its exit status.
int RunKit(const ScratchDirs& dirs, const std::string& path_list, const std::string& command,
           const std::string& env = "", const std::string& bin_dir = KIT_BIN_DIR) {
  const std::string line = KitLine("timeout 60", dirs, path_list, command, env, bin_dir);
  const int raw = std::system(line.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Starts the kit's command as RunKit does, without waiting; gives its pid.
pid_t StartKit(const ScratchDirs& dirs, const std::string& path_list, const std::string& command) {
  const std::string line = KitLine("exec", dirs, path_list, command, "", KIT_BIN_DIR);
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

struct E2e {
  E2e() {
    fs::create_directory(bin);
    WriteFile(bin / "speak.exe", kStandIn, fs::perms::owner_all);
    WriteFile(dirs.root / "keys", "k", fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string Path() const { return bin.string() + ":/usr/bin:/bin"; }
  ScratchDirs dirs;
  fs::path bin = dirs.root / "bin";
};

TEST(SpeakingProgramsBuilt, OrangeHandsSpeakExeTheTailAndTheLine) {
  E2e e;
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
  EXPECT_EQ(RunKit(e.dirs, e.Path(), "orange"), 0) << ReadAll(e.dirs.root / "stderr");
  EXPECT_EQ(ReadAll(e.dirs.out() / "args"), "[d:\\oneline.txt]\n[-s]\n[-q]\n");
  EXPECT_EQ(ReadAll(e.dirs.out() / "line"), "The Orange is on. . \r\n");
  EXPECT_THAT(ReadAll(e.dirs.root / "stdout"), HasSubstr("Hello World.\n"));
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 show --json"), 0);
  EXPECT_THAT(ReadAll(e.dirs.root / "stdout"), HasSubstr("\"data\":4")) << "output 2 lit alone";
}

TEST(SpeakingProgramsBuilt, SwitchfindSpeaksAtPitchForty) {
  E2e e;
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 17"), 0);
  EXPECT_EQ(RunKit(e.dirs, e.Path(), "switchfind"), 0) << ReadAll(e.dirs.root / "stderr");
  EXPECT_EQ(ReadAll(e.dirs.out() / "args"), "[d:\\oneline.txt]\n[-s]\n[-q]\n[-p40]\n");
  EXPECT_EQ(ReadAll(e.dirs.out() / "line"), "Well. That was real cool. . \r\n");
}

// Under a UTF-8 locale the command line and TOLVANE show as typed, cut at 20
// characters, '?' for a character code page 437 lacks; PATH passes as bytes,
// so speak.exe is still found in a directory with a non-ASCII name.
TEST(SpeakingProgramsBuilt, TypedTextShowsAsTypedAndPathKeepsItsNonAsciiNames) {
  E2e e;
  const fs::path bin = e.dirs.root / "b\xc3\xafn-\xc3\xa9";
  fs::create_directory(bin);
  WriteFile(bin / "speak.exe", kStandIn, fs::perms::owner_all);
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
  std::string many;
  for (int i = 0; i < 20; ++i) many += "\xc3\xa9";
  const int code = RunKit(e.dirs, bin.string() + ":/usr/bin:/bin",
                          "orange 'lpt\xc3\xa9\xe2\x9c\x93" + many + "'",
                          "LC_ALL=C.UTF-8 TOLVANE='Z\xc3\xbcrich\xe2\x82\xac'");
  EXPECT_EQ(code, 0) << ReadAll(e.dirs.root / "stderr");
  const std::string out = ReadAll(e.dirs.root / "stdout");
  EXPECT_THAT(out, HasSubstr("ENVIRONMENT VARIABLE: TOLVANE = Z\xc3\xbcrich?\n"));
  EXPECT_THAT(out,
              HasSubstr("COMMAND LINE PARAMETER WAS =>lpt\xc3\xa9?" + many.substr(0, 30) + "<=\n"))
      << "20 characters";
  EXPECT_EQ(ReadAll(e.dirs.out() / "args"), "[d:\\oneline.txt]\n[-s]\n[-q]\n");
}

TEST(SpeakingProgramsBuilt, OrangeWithNoSpeakExeSaysFileNotFoundAndEndsWithZero) {
  E2e e;
  // A copy of orange alone in its directory, so that no speak.exe stands beside it.
  const fs::path alone = e.dirs.root / "alone";
  fs::create_directory(alone);
  fs::copy_file(KIT_BIN_DIR "/orange", alone / "orange");
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
  EXPECT_EQ(RunKit(e.dirs, "/nonexistent", "orange", "", alone.string()), 0);
  const std::string out = ReadAll(e.dirs.root / "stdout");
  EXPECT_THAT(out, HasSubstr("Hello World.\nFile not found: \n"));
  EXPECT_FALSE(fs::exists(e.dirs.out() / "args"));
}

// A speak.exe that another user could have planted is passed over with one
// line, and the search goes on along PATH.
TEST(SpeakingProgramsBuilt, APlantedSpeakExeIsPassedOverForTheOneOnPath) {
  struct Row {
    const char* name;
    bool needs_root;
    fs::perms work_dir;  // the current directory, where the planted one lies
    uid_t owner;         // of the planted one; 0: the user's own
    const char* why;
  } rows[] = {
      {"another user's, in a sticky directory all can write, as root", true,
       fs::perms::all | fs::perms::sticky_bit, 4242,
       "belongs to another user (uid 4242), and as root only root's own files run"},
      {"one's own, in a directory all can write without the sticky bit", false, fs::perms::all, 0,
       "which others can write (mode 0777, no sticky bit)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && ::geteuid() != 0) continue;
    E2e e;
    const fs::path planted = e.dirs.work() / "speak.exe";
    WriteFile(planted, "#!/bin/sh\ntouch \"$SPEECH_TEST_OUT/planted\"\n", fs::perms::owner_all);
    if (row.owner != 0) {
      ASSERT_EQ(::chown(planted.c_str(), row.owner, row.owner), 0);
    }
    fs::permissions(e.dirs.work(), row.work_dir);
    ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
    EXPECT_EQ(RunKit(e.dirs, e.Path(), "orange"), 0) << ReadAll(e.dirs.root / "stderr");
    EXPECT_FALSE(fs::exists(e.dirs.out() / "planted"));
    EXPECT_EQ(ReadAll(e.dirs.out() / "args"), "[d:\\oneline.txt]\n[-s]\n[-q]\n") << "PATH's ran";
    const std::string work = fs::canonical(e.dirs.work()).string();
    EXPECT_EQ(ReadAll(e.dirs.root / "stderr"), work + "/speak.exe is not run: it " +
                                                   (row.owner ? "" : "sits in " + work + ", ") +
                                                   row.why + "\n");
  }
}

TEST(SpeakingProgramsBuilt, OrangeMakesAnOldLineFile0600AndRefusesAHardLinkedOne) {
  E2e e;
  const fs::path line = e.dirs.runtime() / "drive-d" / "oneline.txt";
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
  fs::create_directories(line.parent_path());
  fs::permissions(e.dirs.runtime(), fs::perms::owner_all);
  fs::permissions(line.parent_path(), fs::perms::owner_all);
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
  WriteFile(line, "old\n", rw | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(RunKit(e.dirs, e.Path(), "orange"), 0) << ReadAll(e.dirs.root / "stderr");
  EXPECT_EQ(ReadAll(e.dirs.out() / "line"), "The Orange is on. . \r\n");
  EXPECT_EQ(fs::status(line).permissions() & fs::perms::all, rw);

  // A second name for another file of the user's own: refused, that file kept.
  fs::remove(line);
  fs::remove(e.dirs.out() / "line");
  WriteFile(e.dirs.root / "notes.txt", "my notes\n", rw);
  fs::create_hard_link(e.dirs.root / "notes.txt", line);
  EXPECT_EQ(RunKit(e.dirs, e.Path(), "orange"), 105) << ReadAll(e.dirs.root / "stderr");
  EXPECT_THAT(ReadAll(e.dirs.root / "stdout"),
              HasSubstr("**ERROR**  Cannot open Linefile d:\\oneline.txt"));
  EXPECT_EQ(ReadAll(e.dirs.root / "notes.txt"), "my notes\n");
  EXPECT_FALSE(fs::exists(e.dirs.out() / "line")) << "nothing spoken";
}

// True once `pid` has ended (a zombie that nobody reaps counts as ended).
bool Gone(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

// A program ended by a signal while speak.exe runs takes it with it, and all
// that it started: the signal handed on to its process group, a second's
// grace, then SIGKILL to the group.
TEST(SpeakingProgramsBuilt, SigtermWhileASlowSpeakExeRunsEndsItAndWhatItStarted) {
  // The stand-in: `start`, then it names itself and `sleeper` in "pid", then `wait`s.
  struct Row {
    const char* name;
    const char* start;
    const char* sleeper;
    const char* wait;
    double at_least_s, at_most_s;
  } rows[] = {
      {"a script that ends on SIGTERM", "", "$$", "exec sleep 30", 0, 0.9},
      // An orphan nobody reaps yet (some init) still counts as the group's:
      // the second's grace may run out before the program ends.
      {"a script and its sleep that end on SIGTERM", "sleep 30 &\n", "$!", "wait", 0, 2},
      {"a script and its sleep that ignore it, killed a second later", "trap '' TERM\nsleep 30 &\n",
       "$!", "wait", 0.9, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    E2e e;
    WriteFile(e.bin / "speak.exe",
              std::string("#!/bin/sh\n") + row.start + "echo $$ " + row.sleeper +
                  " > \"$SPEECH_TEST_OUT/pid.new\"\n"
                  "mv \"$SPEECH_TEST_OUT/pid.new\" \"$SPEECH_TEST_OUT/pid\"\n" +
                  row.wait + "\n",
              fs::perms::owner_all);
    ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
    const pid_t orange = StartKit(e.dirs, e.Path(), "orange");
    ASSERT_GT(orange, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(e.dirs.out() / "pid") && std::chrono::steady_clock::now() < until) {
      usleep(10000);
    }
    ASSERT_TRUE(fs::exists(e.dirs.out() / "pid")) << ReadAll(e.dirs.root / "stderr");
    pid_t script = 0, sleeper = 0;
    std::istringstream(ReadAll(e.dirs.out() / "pid")) >> script >> sleeper;
    usleep(100000);  // the stand-in waits for its sleep now
    const auto sent = std::chrono::steady_clock::now();
    kill(orange, SIGTERM);
    int status = 0;
    bool ended = false;
    while (!(ended && Gone(script) && Gone(sleeper)) && std::chrono::steady_clock::now() < until) {
      if (!ended) ended = waitpid(orange, &status, WNOHANG) == orange;
      usleep(5000);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    if (!ended) {
      kill(orange, SIGKILL);
      waitpid(orange, &status, 0);
      ADD_FAILURE() << "orange did not end";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    EXPECT_TRUE(Gone(script)) << "speak.exe is gone";
    EXPECT_TRUE(Gone(sleeper)) << "what it started is gone";
    EXPECT_GE(took, row.at_least_s);
    EXPECT_LT(took, row.at_most_s);
    for (pid_t left : {script, sleeper}) {
      if (!Gone(left)) kill(left, SIGKILL);
    }
  }
}

// Nothing on PATH: the kit's own speak.exe beside the program speaks.
TEST(SpeakingProgramsBuilt, OrangeFindsTheKitsSpeakExeBesideItAndSpeaksIntoAWavFile) {
  E2e e;
  const fs::path wav = e.dirs.root / "orange.wav";
  ASSERT_EQ(RunKit(e.dirs, e.Path(), "pinboard LPT2 ground 15"), 0);
  EXPECT_EQ(RunKit(e.dirs, "/usr/bin:/bin", "orange", "SPEAK_WAV='" + wav.string() + "'"), 0)
      << ReadAll(e.dirs.root / "stderr");
  // 16-bit mono: two bytes a sample after the 44-byte header.
  const std::string bytes = ReadAll(wav);
  ASSERT_GT(bytes.size(), 44u);
  const uint32_t rate = static_cast<uint8_t>(bytes[24]) | static_cast<uint8_t>(bytes[25]) << 8 |
                        static_cast<uint8_t>(bytes[26]) << 16;
  EXPECT_GT(static_cast<double>(bytes.size() - 44) / 2 / rate, 0.5);
}

}  // namespace
