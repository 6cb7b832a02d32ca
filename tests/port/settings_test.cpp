// The platform's settings: the values allowed, the line for one that is
// not, and the runtime directory's rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"
#include "tests/port/ending.h"
#include "tests/port/temp_dir.h"

namespace {

using platform::linux_os::EnsureRuntimeDir;
using platform::linux_os::ReadSettings;
using platform::linux_os::Settings;
using port_test::Ending;
using port_test::ScopedEnv;
using port_test::TempDir;

TEST(Settings, PortPlacesTakeADeviceOrAnIoAddress) {
  // The edges of the address rule: 0x1 passes, while 0x0, 0xFFFF and the five digits of 0x12345 do
  // not. The 0x prefix is required in either case of the letter, so 888 is refused although it
  // equals 0x378. A leading space or a trailing slash is not trimmed away.
  struct Case {
    const char* value;
    bool allowed;
  } cases[] = {
      {"/dev/parport0", true}, {"/dev/parport12", true},
      {"0xD010", true},        {"0x378", true},
      {"0Xd010", true},        {"0x1", true},
      {"/dev/parport", false}, {"/dev/parportX", false},
      {"/dev/lp0", false},     {"/dev/parport0/", false},
      {"0x", false},           {"0x12345", false},
      {"D010", false},         {"0xG0", false},
      {"0x0", false},          {"0xFFFF", false},
      {" 0xD010", false},      {"888", false},
  };
  for (const char* name : {"TOLVANE_LPT1", "TOLVANE_LPT2", "TOLVANE_LPTM"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + "=" + c.value);
      ScopedEnv env(name, c.value);
      const auto [code, err] = Ending([] { ReadSettings(); });
      if (c.allowed) {
        // Ending gives -1 when the call returns without ending the program.
        EXPECT_EQ(code, -1);
        EXPECT_EQ(err, "");
      } else {
        EXPECT_EQ(code, 2);
        EXPECT_EQ(err, std::string(name) + "=" + c.value +
                           " is not allowed; use /dev/parportN, an I/O address such as 0xD010, or "
                           "gpio:CHIP:OUT:IN\n");
      }
    }
  }
}

// Each port name's place comes from its own setting, whichever others are set.
TEST(Settings, EachPortNameTakesItsOwnPlace) {
  // The values within a row differ, so a place read from the wrong setting shows up. They come
  // back exactly as written, and an unset one as an empty string.
  struct Case {
    const char *lpt1, *lpt2, *lptm;
  } cases[] = {
      {"/dev/parport0", "/dev/parport1", "/dev/parport2"},
      {nullptr, "0x278", "0x378"},
      {nullptr, nullptr, "/dev/parport0"},
      {"0xD010", "/dev/parport3", nullptr},
  };
  for (const Case& c : cases) {
    ScopedEnv lpt1("TOLVANE_LPT1", c.lpt1), lpt2("TOLVANE_LPT2", c.lpt2),
        lptm("TOLVANE_LPTM", c.lptm);
    const Settings s = ReadSettings();
    // Building a std::string from a null pointer is undefined, so unset is mapped to "" first.
    auto or_empty = [](const char* v) { return std::string(v ? v : ""); };
    EXPECT_EQ(s.lpt1, or_empty(c.lpt1));
    EXPECT_EQ(s.lpt2, or_empty(c.lpt2));
    EXPECT_EQ(s.lptm, or_empty(c.lptm));
  }
}

TEST(Settings, AChoiceNotAllowedNamesTheSettingAndTheValues) {
  struct Case {
    const char* name;
    const char* value;
    // The whole of stderr, newline included. A control character is shown as ^ and the character
    // whose code differs by 0x40: 0x1b becomes ^[, 0x07 becomes ^G and 0x7f becomes ^?. Choices
    // are matched by case, so SIM is refused where sim is taken.
    const char* line;
  } cases[] = {
      {"TOLVANE_BACKEND", "bogus",
       "TOLVANE_BACKEND=bogus is not allowed; use one of: auto, ppdev, direct, sim, gpio\n"},
      {"TOLVANE_BACKEND", "SIM",
       "TOLVANE_BACKEND=SIM is not allowed; use one of: auto, ppdev, direct, sim, gpio\n"},
      {"TOLVANE_SOUND", "loud",
       "TOLVANE_SOUND=loud is not allowed; use one of: auto, console, evdev, audio, none\n"},
      // Control characters echoed visibly, never as commands to the terminal.
      {"TOLVANE_SOUND", "\x1b[2J\x1b]0;x\x07\x7f",
       "TOLVANE_SOUND=^[[2J^[]0;x^G^? is not allowed; use one of: auto, console, evdev, audio, "
       "none\n"},
      {"TOLVANE_LPT1", "/dev/\x1b[31mparport",
       "TOLVANE_LPT1=/dev/^[[31mparport is not allowed; use /dev/parportN, an I/O address such as "
       "0xD010, or gpio:CHIP:OUT:IN\n"},
  };
  for (const Case& c : cases) {
    // The expected line labels the case because some raw values hold terminal commands.
    SCOPED_TRACE(c.line);
    ScopedEnv env(c.name, c.value);
    const auto [code, err] = Ending([] { ReadSettings(); });
    EXPECT_EQ(code, 2);
    EXPECT_EQ(err, c.line);
  }
  ScopedEnv sim("TOLVANE_BACKEND", "sim");
  EXPECT_EQ(ReadSettings().backend, "sim");
}

TEST(Settings, TheRuntimeDirectoryDefaultsToTheUsersOwnPlace) {
  ScopedEnv unset("TOLVANE_RUNTIME_DIR", nullptr);
  {
    ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(ReadSettings().runtime_dir, "/run/user/1234/tolvane");
  }
  // The block above has ended, so its XDG_RUNTIME_DIR is out of the way before this one unsets the
  // variable.
  ScopedEnv no_xdg("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(ReadSettings().runtime_dir, "/tmp/tolvane-" + std::to_string(::getuid()));
}

TEST(Settings, TheRuntimeDirectoryIsMadePrivateAndRefusedWhenNotOurs) {
  TempDir dir;
  Settings s;
  s.runtime_dir = dir / "fresh";
  EXPECT_EQ(EnsureRuntimeDir(s), dir / "fresh");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(EnsureRuntimeDir(s), dir / "fresh") << "an existing one of ours is taken";

  // The link leads to a directory that was just accepted, so only its being a link can be the
  // reason for refusal.
  ASSERT_EQ(::symlink((dir / "fresh").c_str(), (dir / "link").c_str()), 0);
  // If creat fails it returns -1, close then fails as well, and the assertion catches both.
  ASSERT_EQ(::close(::creat((dir / "file").c_str(), 0600)), 0);
  ASSERT_EQ(::mkdir((dir / "theirs").c_str(), 0700), 0);
  for (const char* wide : {"open", "group", "sticky"})
    ASSERT_EQ(::mkdir((dir / wide).c_str(), 0700), 0);
  // The modes are set with chmod because the umask cuts what mkdir is given: under 022, 0777 would
  // become 0755.
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  ASSERT_EQ(::chmod((dir / "group").c_str(), 0770), 0);
  ASSERT_EQ(::chmod((dir / "sticky").c_str(), 01777), 0);
  // Giving a directory away takes root. For an ordinary user the case below uses "/", which root
  // owns, instead of "theirs".
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  }
  // With a trailing slash the system follows a link, so "link/" checks that the slash does not
  // hide it. "missing/deeper" fails because a missing parent is not created. The sticky bit, as on
  // /tmp, does not excuse a directory that others can write.
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {dir / "link", "is a symbolic link, which is refused"},
      {dir / "link/", "is a symbolic link, which is refused"},
      {dir / "file", "is not a directory"},
      {dir / "missing/deeper", "Cannot create the runtime directory"},
      {root ? dir / "theirs" : "/", "belongs to another user"},
      {dir / "open", "can be written by others (mode 0777; chmod 700 it)"},
      {dir / "group", "can be written by others (mode 0770; chmod 700 it)"},
      {dir / "sticky", "can be written by others (mode 1777; chmod 700 it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    s.runtime_dir = c.path;
    const auto [code, err] = Ending([&] { EnsureRuntimeDir(s); });
    EXPECT_EQ(code, 2);
    EXPECT_THAT(err, ::testing::HasSubstr(c.why));
    // Whatever the reason, the line must also name the setting that the user can change.
    EXPECT_THAT(err, ::testing::HasSubstr("TOLVANE_RUNTIME_DIR"));
    EXPECT_EQ(err.find('\n'), err.size() - 1);
  }
}

}  // namespace
