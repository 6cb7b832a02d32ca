// Text files by DOS name on Linux: where they land, their mode, and what is
// refused: names that leave the drive, links and other things planted there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/dos/dos_names.h"
#include "platform/linux/dos/files.h"
#include "platform/runtime.h"
#include "speech/speech.h"
#include "tests/speech/real_dirs.h"

namespace {

namespace fs = speech_test::fs;
using speech_test::ReadAll;
using speech_test::RealLaunchPlatform;
using speech_test::ScratchDirs;
using speech_test::WriteFile;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Looks at the entry itself and not at a link's target. The mask keeps the nine rwx bits, so
// set-id and sticky bits do not disturb a comparison.
fs::perms Mode(const fs::path& p) {
  return fs::symlink_status(p).permissions() & fs::perms::all;
}

// Everything under `dir`, as relative paths.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(e.path(), dir).string());
  }
  // Directory iteration has no fixed order, and the list is compared element by element.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns the number from Rewrite, with 0 for success. After a failure neither Write nor Close is
// called, because the file was not opened.
int WriteLine(platform::Files& files, const std::string& name, const std::string& text) {
  std::unique_ptr<platform::TextFile> file = files.Assign(name);
  const int error = file->Rewrite();
  if (error == 0) {
    file->Write(text);
    file->Close();
  }
  return error;
}

TEST(DosNames, ParseTable) {
  using platform::dos::ParseDosName;
  // Both slashes separate parts, and a lone dot or a doubled separator drops out. A `..` makes the
  // name invalid wherever it stands, even in d:\a\..\x, which would resolve to a place inside the
  // drive. The drive comes back in lower case while the parts keep theirs.
  struct Row {
    const char* name;
    bool valid;
    char drive;
    std::vector<std::string> parts;
  } rows[] = {
      {"d:\\oneline.txt", true, 'd', {"oneline.txt"}},
      {"D:\\Sub\\File.TXT", true, 'd', {"Sub", "File.TXT"}},
      {"c:oneline.txt", true, 'c', {"oneline.txt"}},
      {"d:/a/b", true, 'd', {"a", "b"}},
      {"d:\\.\\a\\\\b", true, 'd', {"a", "b"}},
      {"plain.txt", true, 0, {"plain.txt"}},
      {"d:\\..\\x", false, 0, {}},
      {"d:\\a\\..\\x", false, 0, {}},
      {"d:..", false, 0, {}},
      {"d:/a/../../x", false, 0, {}},
      {"..\\x", false, 0, {}},
      {"\\rooted", false, 0, {}},
      {"/etc/passwd", false, 0, {}},
      {"d:\\", false, 0, {}},
      {"", false, 0, {}},
      {"d:\\a:b", false, 0, {}},
  };
  for (const Row& row : rows) {
    const platform::dos::DosName dos = ParseDosName(row.name);
    EXPECT_EQ(dos.valid, row.valid) << row.name;
    // For an invalid name only the flag is compared; drive and parts carry no promise.
    if (row.valid) {
      EXPECT_EQ(dos.drive, row.drive) << row.name;
      EXPECT_EQ(dos.parts, row.parts) << row.name;
    }
  }
  // The explicit length 6 keeps the NUL and the b after it. Without it the string would end early
  // and be the valid name d:\a.
  EXPECT_FALSE(ParseDosName(std::string("d:\\a\0b", 6)).valid) << "a NUL";
}

TEST(DosFiles, TheLineFileLandsInTheDriveDirectoryWithMode0600) {
  ScratchDirs dirs;
  ::umask(0);
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  ::umask(022);
  // The umask is 022 by now, under which an ordinary create with 0666 would give 0644. The 0600
  // checked below therefore comes from the files code itself.
  ASSERT_EQ(WriteLine(*files, "d:\\oneline.txt", "Hi. . \r\n"), 0);
  EXPECT_EQ(ReadAll(dirs.drive() / "oneline.txt"), "Hi. . \r\n");
  EXPECT_EQ(Mode(dirs.drive() / "oneline.txt"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(WriteLine(*files, "D:\\ONELINE.TXT", "x"), 0) << "names keep their case";
  // Shorter than the eight bytes already there, so a rewrite that did not empty the file would
  // leave "Yo. . \r\n".
  ASSERT_EQ(WriteLine(*files, "d:\\oneline.txt", "Yo."), 0);
  EXPECT_EQ(ReadAll(dirs.drive() / "oneline.txt"), "Yo.") << "re-created empty";
  fs::permissions(dirs.drive() / "oneline.txt", fs::perms::owner_read | fs::perms::owner_write |
                                                    fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(WriteLine(*files, "d:\\oneline.txt", "Hey."), 0);
  EXPECT_EQ(Mode(dirs.drive() / "oneline.txt"), fs::perms::owner_read | fs::perms::owner_write)
      << "a file of ours from before, 0644, is 0600 once rewritten";
  fs::create_directory(dirs.drive() / "sub");
  ASSERT_EQ(WriteLine(*files, "d:\\sub\\deep.txt", "deep"), 0);
  EXPECT_EQ(ReadAll(dirs.drive() / "sub" / "deep.txt"), "deep");
  // The part that is missing is a directory on the way, hence 3 and not the 2 that ENOENT alone
  // maps to in the last test.
  EXPECT_EQ(WriteLine(*files, "d:\\missing\\deep.txt", "x"), 3) << "path not found";
  EXPECT_EQ(WriteLine(*files, "d:\\sub", "x"), 5) << "a directory";
}

TEST(DosFiles, WithoutASettingTheDriveIsUnderTheRuntimeDirectory) {
  ScratchDirs dirs;
  ::unsetenv("TOLVANE_DRIVE_D");
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  // Neither the runtime directory nor drive-d was made by this test, so the modes checked below
  // are the ones the files code gives them: 0700 for both.
  ASSERT_EQ(WriteLine(*files, "d:\\oneline.txt", "Hi."), 0);
  EXPECT_EQ(ReadAll(dirs.runtime() / "drive-d" / "oneline.txt"), "Hi.");
  EXPECT_EQ(Mode(dirs.runtime()), fs::perms::owner_all);
  EXPECT_EQ(Mode(dirs.runtime() / "drive-d"), fs::perms::owner_all);
  // Each letter gets a directory of its own, named in lower case even when the name says E.
  ASSERT_EQ(WriteLine(*files, "E:\\other.txt", "e"), 0);
  EXPECT_EQ(ReadAll(dirs.runtime() / "drive-e" / "other.txt"), "e");
}

// A drive directory under the runtime directory that another user could
// write into (or planted) is refused; nothing is written into it.
TEST(DosFiles, AKitsDriveDirectoryOpenToOthersIsRefused) {
  ScratchDirs dirs;
  ::unsetenv("TOLVANE_DRIVE_D");
  fs::create_directory(dirs.runtime());
  // The runtime directory is in order with 0700, so the refusal can come only from the 0777 on
  // drive-d.
  fs::permissions(dirs.runtime(), fs::perms::owner_all);
  fs::create_directory(dirs.runtime() / "drive-d");
  fs::permissions(dirs.runtime() / "drive-d", fs::perms::all);
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  EXPECT_EQ(files->Assign("d:\\oneline.txt")->Rewrite(), 5);
  EXPECT_FALSE(fs::exists(dirs.runtime() / "drive-d" / "oneline.txt"));
  // Giving a directory away takes root, so for other users the test ends here with its first half
  // done.
  if (::geteuid() != 0) return;
  // Back to 0700, so that the owner is now the only thing wrong.
  fs::permissions(dirs.runtime() / "drive-d", fs::perms::owner_all);
  ASSERT_EQ(::chown((dirs.runtime() / "drive-d").c_str(), 4242, 4242), 0);
  EXPECT_EQ(files->Assign("d:\\oneline.txt")->Rewrite(), 5) << "another user's";
  EXPECT_FALSE(fs::exists(dirs.runtime() / "drive-d" / "oneline.txt"));
}

TEST(DosFiles, NamesThatLeaveTheDriveAreRefusedAndCreateNothing) {
  ScratchDirs dirs;
  // The directory has to exist, or d:\sub\..\..\escaped.txt could fail merely because sub is
  // missing.
  fs::create_directory(dirs.drive() / "sub");
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  for (const char* name :
       {"d:\\..\\escaped.txt", "d:\\sub\\..\\..\\escaped.txt", "d:../escaped.txt",
        "d:\\sub/../../escaped.txt", "\\escaped.txt", "..\\escaped.txt"}) {
    // Which number comes back is left open; it just must not be 0.
    EXPECT_NE(WriteLine(*files, name, "x"), 0) << name;
  }
  // Listed from the root, one level above the drive, because that is where d:\..\escaped.txt would
  // land. Comparing the whole tree also catches a file created under some other name.
  EXPECT_THAT(Tree(dirs.root), ElementsAre("drive", "drive/sub", "out", "work"));
}

TEST(DosFiles, ALinkPlantedAtTheFilesPlaceIsRefused) {
  struct Row {
    const char* name;
    // Runs before the files object is made, so a row can also change the environment that the
    // object is built from.
    std::function<void(const ScratchDirs&)> plant;
    // Chosen so that following the link would reach the victim: with sub linked to the root,
    // d:\sub\victim is the file root/victim.
    std::string dos_name;
  } rows[] = {
      {"link to a file",
       [](const ScratchDirs& d) {
         fs::create_symlink(d.root / "victim", d.drive() / "oneline.txt");
       },
       "d:\\oneline.txt"},
      {"dangling link",
       [](const ScratchDirs& d) {
         // The target does not exist, so a create that followed the link would make it. The check
         // at the end of the loop looks for just that file.
         fs::create_symlink(d.root / "created-through-link", d.drive() / "oneline.txt");
       },
       "d:\\oneline.txt"},
      {"link as a directory on the way",
       [](const ScratchDirs& d) { fs::create_directory_symlink(d.root, d.drive() / "sub"); },
       "d:\\sub\\victim"},
      {"link as the runtime directory's drive",
       [](const ScratchDirs& d) {
         ::unsetenv("TOLVANE_DRIVE_D");
         fs::create_directory(d.runtime());
         fs::permissions(d.runtime(), fs::perms::owner_all);
         fs::create_directory_symlink(d.root, d.runtime() / "drive-d");
       },
       "d:\\victim"},
      {"a FIFO", [](const ScratchDirs& d) { ::mkfifo((d.drive() / "oneline.txt").c_str(), 0600); },
       "d:\\oneline.txt"},
      {"a hard link to another file of ours",
       [](const ScratchDirs& d) {
         // Both names are one inode, owned by us and with mode 0600, so neither a check for
         // symbolic links nor one for the owner tells it apart. Emptying it would empty the victim
         // too.
         fs::create_hard_link(d.root / "victim", d.drive() / "oneline.txt");
       },
       "d:\\oneline.txt"},
  };
  for (const Row& row : rows) {
    // New directories for each row, so that nothing planted by one is there for the next.
    ScratchDirs dirs;
    WriteFile(dirs.root / "victim", "keep me", fs::perms::owner_read | fs::perms::owner_write);
    row.plant(dirs);
    const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
    EXPECT_EQ(WriteLine(*files, row.dos_name, "overwritten"), 5) << row.name;
    EXPECT_EQ(ReadAll(dirs.root / "victim"), "keep me") << row.name;
    EXPECT_FALSE(fs::exists(dirs.root / "created-through-link")) << row.name;
  }
}

TEST(DosFiles, ADriveTheUserNamedIsFollowedWhenItIsALink) {
  ScratchDirs dirs;
  fs::create_directory(dirs.root / "real-d");
  // A drive directory named by the setting may be a link, whereas drive-d under the runtime
  // directory is refused when it is one.
  fs::create_directory_symlink(dirs.root / "real-d", dirs.root / "d-link");
  ::setenv("TOLVANE_DRIVE_D", (dirs.root / "d-link").c_str(), 1);
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  ASSERT_EQ(WriteLine(*files, "d:\\oneline.txt", "Hi."), 0);
  EXPECT_EQ(ReadAll(dirs.root / "real-d" / "oneline.txt"), "Hi.");
}

TEST(DosFiles, AnotherUsersFileIsRefusedUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  ScratchDirs dirs;
  // With mode 0777, and running as root, the system itself would allow the write, so the refusal
  // must rest on the owner.
  WriteFile(dirs.drive() / "oneline.txt", "theirs", fs::perms::all);
  ASSERT_EQ(::chown((dirs.drive() / "oneline.txt").c_str(), 65534, 65534), 0);
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  EXPECT_EQ(WriteLine(*files, "d:\\oneline.txt", "mine"), 5);
  // The old text is still whole, so the refusal came before the file was emptied.
  EXPECT_EQ(ReadAll(dirs.drive() / "oneline.txt"), "theirs");
}

TEST(DosFiles, AtStartUpAPlantedLinkGivesTheOpenError) {
  ScratchDirs dirs;
  WriteFile(dirs.root / "victim", "keep me", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(dirs.root / "victim", dirs.drive() / "oneline.txt");
  RealLaunchPlatform r(dirs);
  r.f.launcher.current_dir = {"speak.exe"};
  // The result 105 is the number for writing to a file that is not open. The refused Rewrite is
  // reported in the two lines below, and the run ends only at the write that follows.
  EXPECT_EQ(r.Run([](platform::Platform& p) {
    Speech speech(p);
    speech.SpeakLine("Overwrite?");
    return 0;
  }),
            105);
  EXPECT_THAT(r.f.Lines(), ElementsAre("**ERROR**  Cannot open Linefile d:\\oneline.txt",
                                       "**ERROR**  Cannot ReWrite Linefile d:\\oneline.txt"));
  EXPECT_EQ(ReadAll(dirs.root / "victim"), "keep me");
}

// Writes and closes that fail, through the files' seam.
int g_fail_errno = 0;
ssize_t FailingWrite(int, const void*, size_t) {
  // The number comes from a global because the function has the signature of write itself and no
  // room for another argument.
  errno = g_fail_errno;
  return -1;
}
int FailingClose(int fd) {
  ::close(fd);
  // Set after the real close, which could change errno. Closing for real first keeps the test from
  // leaking a descriptor.
  errno = g_fail_errno;
  return -1;
}

TEST(DosFiles, FailedWritesAndClosesAreRunTimeErrorsWithTheirNumber) {
  struct Row {
    const char* name;
    bool write_fails;
    int error;
    int number;
  } rows[] = {
      {"write: disk full", true, ENOSPC, 101},
      {"write: I/O error", true, EIO, 101},
      {"write: quota", true, EDQUOT, 101},
      {"close: I/O error", false, EIO, 101},
  };
  for (const Row& row : rows) {
    ScratchDirs dirs;
    g_fail_errno = row.error;
    platform::linux_os::FileOps ops;
    // Only one of the two is replaced. In the close row the write goes through, so the error can
    // come only from Close.
    if (row.write_fails) ops.write = FailingWrite;
    if (!row.write_fails) ops.close = FailingClose;
    // Built directly and not through MakeFilesIn, in order to pass in the failing operations.
    // Everything else in the platform below is the fake's own.
    const auto files = platform::linux_os::MakeFiles(
        platform::dos::StandardDrives([] { return std::string(); }), ops);
    platform::fake::FakePlatform f;
    f.launcher.current_dir = {"speak.exe"};
    platform::Platform p{f.port,    f.clock,  f.console,  f.keyboard,
                         f.speaker, f.system, f.launcher, *files};
    EXPECT_EQ(platform::RunMain(p,
                                [](platform::Platform& q) {
                                  Speech(q).SpeakLine("Hi.");
                                  return 0;
                                }),
              row.number)
        << row.name;
    // The error has to end the run before another program is started on a line file that may be
    // incomplete.
    EXPECT_THAT(f.launcher.launches, IsEmpty()) << row.name;
    EXPECT_THAT(f.system.error_lines, ElementsAre(platform::RunTimeErrorText(row.number)))
        << row.name;
  }
}

TEST(DosFiles, WritingAFileNotOpenIs105) {
  ScratchDirs dirs;
  const auto files = RealLaunchPlatform::MakeFilesIn(dirs);
  // Assign only ties the name to the object; the file is not open until Rewrite.
  std::unique_ptr<platform::TextFile> file = files->Assign("d:\\oneline.txt");
  int number = 0;
  try {
    file->Write("never opened");
  } catch (const platform::RunTimeFailure& failure) {
    number = failure.number;
  }
  EXPECT_EQ(number, 105);
  ASSERT_EQ(file->Rewrite(), 0);
  file->Close();
  file->Close();  // closing a closed file is no error
  // Reset so that the second 105 has to come from the second write and is not left over from the
  // first.
  number = 0;
  try {
    file->Write("after the close");
  } catch (const platform::RunTimeFailure& failure) {
    number = failure.number;
  }
  EXPECT_EQ(number, 105);
  // Empty, so neither of the refused writes reached the file.
  EXPECT_EQ(ReadAll(dirs.drive() / "oneline.txt"), "");
}

TEST(DosFiles, ErrnoToIoErrorNumbers) {
  // ELOOP is what Linux gives when a link is opened with O_NOFOLLOW; its 5 is the number the
  // planted links above expect.
  struct Row {
    int error;
    int number;
  } rows[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},   {EACCES, 5}, {ELOOP, 5},
              {EROFS, 5},  {EISDIR, 5},  {ENOSPC, 101}, {EIO, 101},  {EFBIG, 101}};
  for (const Row& row : rows) {
    // The 99 is the fallback for an errno without a number of its own, as EBADMSG shows below. No
    // row expects it, so an errno that lost its entry would fail here.
    EXPECT_EQ(platform::dos::DosIoError(row.error, 99), row.number) << row.error;
  }
  EXPECT_EQ(platform::dos::DosIoError(EBADMSG, 99), 99);
}

}  // namespace
