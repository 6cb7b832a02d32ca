// The kit reads compiled terminfo entries itself; ncurses' own reader is
// the judge of what the system's entries say.
#include "platform/linux/terminal/terminfo.h"

#include <curses.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <term.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/port/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using platform::linux_os::ParseTerminfoEntry;
using platform::linux_os::TermHasBce;
using platform::linux_os::TermHasTildeShiftF;
using port_test::ScopedEnv;
using port_test::TempDir;

// What ncurses makes of `term`'s entry: {found, bce, kf13 is ESC [ 25 ~}.
struct NcursesView {
  bool found = false, bce = false, tilde = false;
};
// Loads the entry through setupterm, asks for the two capabilities by name, then puts back the
// terminal ncurses had before. A name that does not load leaves all three flags false.
NcursesView AskNcurses(const std::string& term) {
#if defined(__SANITIZE_ADDRESS__)
  // ncurses keeps parts of every entry it has read after del_curterm.
  __lsan::ScopedDisabler ncurses_keeps;
#endif
  NcursesView v;
  // setupterm replaces the global cur_term, so the old value is kept and set again on both paths;
  // one lookup leaves nothing current for the next.
  TERMINAL* const saved = cur_term;
  int error = 0;
  // With an error pointer given, setupterm returns on an unknown name; with a null one it would
  // print a message and exit the test program.
  if (setupterm(term.c_str(), -1, &error) == OK) {
    v.found = true;
    // tigetflag gives -1 for a name that is no boolean capability and 0 for an absent one, so only
    // a positive answer counts.
    v.bce = tigetflag("bce") > 0;
    const char* kf13 = tigetstr("kf13");
    // tigetstr answers null for an absent or cancelled string and -1 for a name that is no string
    // capability; both must be ruled out before std::string reads the pointer.
    v.tilde =
        kf13 != nullptr && kf13 != reinterpret_cast<char*>(-1) && std::string(kf13) == "\x1b[25~";
    // set_curterm returns the terminal it replaces, here the one setupterm made, which is freed
    // unless it is the saved one.
    TERMINAL* const ours = set_curterm(saved);
    if (ours != saved) del_curterm(ours);
  } else {
    set_curterm(saved);
  }
  return v;
}

// Every entry of the system's database, by name.
std::vector<std::string> SystemEntries() {
  // Walks two levels, root/subdirectory/entry. Roots that do not open are skipped, and a name
  // found under two roots is listed twice, which only repeats its check.
  std::vector<std::string> names;
  for (const char* root : {"/usr/share/terminfo", "/lib/terminfo", "/etc/terminfo"}) {
    DIR* top = ::opendir(root);
    if (!top) continue;
    while (dirent* sub = ::readdir(top)) {
      if (sub->d_name[0] == '.') continue;
      const std::string subdir = std::string(root) + "/" + sub->d_name;
      DIR* d = ::opendir(subdir.c_str());
      if (!d) continue;
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
      }
      ::closedir(d);
    }
    ::closedir(top);
  }
  return names;
}

TEST(Terminfo, EveryEntryOfTheSystemReadsAsNcursesReadsIt) {
  // The environment is narrowed first, so that personal entries or search paths do not decide what
  // the two readers find.
  const ScopedEnv no_terminfo("TERMINFO", nullptr), no_dirs("TERMINFO_DIRS", nullptr);
  TempDir home;
  const ScopedEnv own_home("HOME", home.path().c_str());
  const std::vector<std::string> names = SystemEntries();
  // With an empty list the loop below would compare nothing and still pass.
  ASSERT_GT(names.size(), 10u) << "the system's terminfo database";
  int with_bce = 0, with_tilde = 0;
  for (const std::string& name : names) {
    const NcursesView v = AskNcurses(name);
    if (!v.found) continue;
    EXPECT_EQ(TermHasBce(name), v.bce) << name;
    EXPECT_EQ(TermHasTildeShiftF(name), v.tilde) << name;
    with_bce += v.bce;
    with_tilde += v.tilde;
  }
  // A reader that always answered false would agree on entries lacking the capability, so at least
  // one true answer of each kind must have been compared.
  EXPECT_GT(with_bce, 0);
  EXPECT_GT(with_tilde, 0) << "rxvt's or the Linux console's entry";
}

// A compiled entry as tic writes it: header, names, booleans, numbers,
// string offsets, string table.
std::string Entry(bool wide, const std::string& names, const std::vector<int8_t>& bools,
                  int numbers, const std::vector<int>& offsets, const std::string& table) {
  std::string out;
  // Low byte first; a negative offset comes out in two's complement, -1 as FF FF and -2 as FE FF.
  auto put16 = [&out](int v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  put16(wide ? 01036 : 0432);
  // The size of the names counts their closing NUL, hence the one more.
  put16(static_cast<int>(names.size()) + 1);
  put16(static_cast<int>(bools.size()));
  put16(numbers);
  put16(static_cast<int>(offsets.size()));
  put16(static_cast<int>(table.size()));
  out += names;
  out += '\0';
  for (int8_t b : bools) out += static_cast<char>(b);
  // The numbers must start on an even byte. After the 12-byte header, "te|test" with its NUL and
  // 29 booleans ends at 49, so one pad follows; "t|test" ends at 48 and needs none.
  if (out.size() % 2 != 0) out += '\0';
  for (int i = 0; i < numbers; ++i) out.append(wide ? 4 : 2, '\x01');
  for (int o : offsets) put16(o);
  out += table;
  return out;
}

std::vector<int8_t> Bools(int8_t bce) {
  // bce is boolean 28, so 29 flags are the fewest that hold it.
  std::vector<int8_t> b(29, 0);
  b[28] = bce;
  return b;
}

// kf13 (string 218) at `offset` in the table; the other strings absent.
std::vector<int> Kf13At(int offset) {
  std::vector<int> o(219, -1);
  o[218] = offset;
  return o;
}

TEST(Terminfo, EntriesOfBothFormatsAndTheirFlawsParse) {
  // The NUL is added by hand because std::string does not take over the literal's own. The table
  // is 6 bytes long, which puts offset 40 outside it.
  const std::string table = std::string("\x1b[25~") + '\0';
  struct Case {
    const char* what;
    std::string bytes;
    // `whole` is the parser's expected return value, the other two what it must leave in its
    // output arguments.
    bool whole, bce, tilde;
  };
  const Case cases[] = {
      {"old format, both", Entry(false, "t|test", Bools(1), 3, Kf13At(0), table), true, true, true},
      // An even name length puts the booleans' end on an odd byte: one pad.
      {"32-bit numbers, padded", Entry(true, "te|test", Bools(1), 5, Kf13At(0), table), true, true,
       true},
      {"bce cancelled", Entry(false, "t", Bools(-2), 0, Kf13At(0), table), true, false, true},
      {"too few booleans for bce", Entry(false, "t", {1, 1}, 0, Kf13At(0), table), true, false,
       true},
      {"kf13 absent", Entry(false, "t", Bools(1), 0, Kf13At(-1), table), true, true, false},
      {"kf13 cancelled", Entry(false, "t", Bools(1), 0, Kf13At(-2), table), true, true, false},
      {"kf13 another key",
       Entry(false, "t", Bools(1), 0, Kf13At(0), "\x1bOP" + std::string(1, '\0')), true, true,
       false},
      {"kf13 past the table", Entry(false, "t", Bools(1), 0, Kf13At(40), table), true, true, false},
      {"kf13 without its end", Entry(false, "t", Bools(1), 0, Kf13At(0), "\x1b[25~"), true, true,
       false},
      {"too few strings for kf13", Entry(false, "t", Bools(1), 0, {0}, table), true, true, false},
      {"cut short", Entry(false, "t", Bools(1), 0, Kf13At(0), table).substr(0, 300), false, false,
       false},
      {"no header", std::string("\x1a\x01\x02", 3), false, false, false},
      {"not an entry", std::string(64, 'x'), false, false, false},
  };
  for (const Case& c : cases) {
    // Both start true, so an expected false shows that the parser wrote it, also when it rejects
    // the entry.
    bool bce = true, tilde = true;
    EXPECT_EQ(ParseTerminfoEntry(c.bytes, bce, tilde), c.whole) << c.what;
    EXPECT_EQ(bce, c.bce) << c.what;
    EXPECT_EQ(tilde, c.tilde) << c.what;
  }
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before a
  // lookup. It creates no directories; callers make them first.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Terminfo, EntriesAreFoundWhereNcursesLooksAndNowhereElse) {
  TempDir place, home;
  const ScopedEnv own_home("HOME", home.path().c_str());
  const ScopedEnv no_dirs("TERMINFO_DIRS", nullptr);
  const std::string table = std::string("\x1b[25~") + '\0';
  // In the directory named by its first character's code, as on a file
  // system that folds case.
  ::mkdir((place / "6b").c_str(), 0700);
  WriteFile(place / "6b/kit-test", Entry(false, "kit-test", Bools(1), 0, Kf13At(0), table));
  {
    const ScopedEnv terminfo("TERMINFO", place.path().c_str());
    EXPECT_TRUE(TermHasBce("kit-test"));
    EXPECT_TRUE(TermHasTildeShiftF("kit-test"));
    // A name with a slash is no entry's name, even where a file answers it.
    EXPECT_FALSE(TermHasBce("6b/kit-test"));
    // Climbs out of the directory and back in by its last component: for /tmp/abc the name is
    // ../abc/6b/kit-test, the same existing file.
    EXPECT_FALSE(
        TermHasBce("../" + place.path().substr(place.path().rfind('/') + 1) + "/6b/kit-test"));
  }
  EXPECT_FALSE(TermHasBce("kit-test")) << "read again once TERMINFO is gone";
  {
    // ~/.terminfo comes before the system's places.
    ::mkdir((home / ".terminfo").c_str(), 0700);
    ::mkdir((home / ".terminfo/x").c_str(), 0700);
    // This entry lacks bce, which the system's entry of the same name is expected to have at the
    // end of this test, so the answer tells which one was read.
    WriteFile(home / ".terminfo/x/xterm-256color",
              Entry(false, "xterm-256color", Bools(0), 0, Kf13At(0), table));
    const ScopedEnv terminfo("TERMINFO", nullptr);
    EXPECT_FALSE(TermHasBce("xterm-256color"));
    EXPECT_TRUE(TermHasTildeShiftF("xterm-256color"));
  }
  {
    // TERMINFO_DIRS replaces the system's places; an empty member is them.
    const ScopedEnv terminfo("TERMINFO", nullptr);
    // The home directory still holds the entry without bce, which would be found first and hide
    // the system's.
    const ScopedEnv no_home("HOME", "/nonexistent");
    {
      const ScopedEnv dirs("TERMINFO_DIRS", "/nonexistent");
      EXPECT_FALSE(TermHasBce("xterm-256color"));
    }
    const ScopedEnv dirs("TERMINFO_DIRS", "/nonexistent:");
    EXPECT_TRUE(TermHasBce("xterm-256color"));
  }
}

}  // namespace
