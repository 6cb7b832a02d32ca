// The compiled terminfo entry, read as ncurses' tic writes it. The kit asks
// it two things, so it reads the file itself instead of loading ncurses'
// terminfo library at every start (a library to map and relocate before the
// first line, some 200 KiB of it resident, for one flag and one string).
#include "platform/linux/terminal/terminfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/linux/linux_parts.h"

namespace platform::linux_os {

namespace {

// Where ncurses looks when TERMINFO_DIRS leaves the system's places to it.
constexpr const char* kSystemDirs[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
// An entry is at most 4096 bytes in the old format and 32768 in the new one.
constexpr size_t kMaxEntry = 32768;
constexpr int kBceFlag = 28;        // back_color_erase among the booleans
constexpr int kKeyF13 = 218;        // key_f13 among the strings
constexpr int kLegacyMagic = 0432;  // numbers of 16 bits
constexpr int kWideMagic = 01036;   // numbers of 32 bits

struct EntryFacts {
  bool bce = false;
  bool tilde_shift_f = false;
};

// The file's bytes, or empty where it cannot be read or is too long to be an
// entry.
std::string ReadEntry(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= kMaxEntry) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return bytes;
}

// The directories ncurses searches, in its order: $TERMINFO, ~/.terminfo,
// each of $TERMINFO_DIRS (an empty one stands for the system's places),
// else the system's places. A program running with another user's or
// group's rights takes none from the environment, as ncurses does.
std::vector<std::string> SearchDirs() {
  std::vector<std::string> dirs;
  const bool own_rights = ::getuid() == ::geteuid() && ::getgid() == ::getegid();
  const std::string terminfo = own_rights ? EnvText("TERMINFO") : "";
  const std::string home = own_rights ? EnvText("HOME") : "";
  const std::string list = own_rights ? EnvText("TERMINFO_DIRS") : "";
  if (!terminfo.empty()) dirs.push_back(terminfo);
  if (!home.empty()) dirs.push_back(home + "/.terminfo");
  auto add_system = [&dirs] {
    for (const char* d : kSystemDirs) dirs.emplace_back(d);
  };
  if (list.empty()) {
    add_system();
    return dirs;
  }
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    if (dir.empty()) {
      add_system();
    } else {
      dirs.push_back(dir);
    }
    start = end + 1;
  }
  return dirs;
}

int Short(std::string_view bytes, size_t at) {
  const auto lo = static_cast<uint8_t>(bytes[at]);
  const auto hi = static_cast<uint8_t>(bytes[at + 1]);
  return static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
}

}  // namespace

bool ParseTerminfoEntry(std::string_view bytes, bool& bce, bool& tilde_shift_f) {
  bce = false;
  tilde_shift_f = false;
  if (bytes.size() < 12) return false;
  const int magic = Short(bytes, 0);
  const int names = Short(bytes, 2), bools = Short(bytes, 4), nums = Short(bytes, 6);
  const int strs = Short(bytes, 8), table = Short(bytes, 10);
  if (magic != kLegacyMagic && magic != kWideMagic) return false;
  if (names < 0 || bools < 0 || nums < 0 || strs < 0 || table < 0) return false;
  const size_t number_size = magic == kWideMagic ? 4 : 2;
  size_t at = 12 + static_cast<size_t>(names);
  const size_t bools_at = at;
  at += static_cast<size_t>(bools);
  if (at % 2 != 0) ++at;  // the numbers start on an even byte
  at += static_cast<size_t>(nums) * number_size;
  const size_t offsets_at = at;
  const size_t table_at = offsets_at + static_cast<size_t>(strs) * 2;
  const size_t table_end = table_at + static_cast<size_t>(table);
  if (table_end > bytes.size()) return false;

  bce = bools > kBceFlag && bytes[bools_at + kBceFlag] == 1;
  if (strs > kKeyF13) {
    // Negative: absent (-1) or cancelled (-2).
    const int offset = Short(bytes, offsets_at + 2 * kKeyF13);
    if (offset >= 0 && static_cast<size_t>(offset) < static_cast<size_t>(table)) {
      const std::string_view rest =
          bytes.substr(table_at + static_cast<size_t>(offset), static_cast<size_t>(table - offset));
      const size_t nul = rest.find('\0');
      tilde_shift_f = nul != std::string_view::npos && rest.substr(0, nul) == "\x1b[25~";
    }
  }
  return true;
}

namespace {

// The facts of `term`'s entry from the first directory that holds it, as
// DIR/c/NAME or DIR/hh/NAME (hh: c's code in hex, for file systems that fold
// case); all false where there is none. A name with a slash names no entry.
EntryFacts ReadFacts(const std::string& term) {
  EntryFacts facts;
  if (term.empty() || term.find('/') != std::string::npos || term == "." || term == "..") {
    return facts;
  }
  char hex[3];
  static const char kDigits[] = "0123456789abcdef";
  const auto first = static_cast<uint8_t>(term[0]);
  hex[0] = kDigits[first >> 4];
  hex[1] = kDigits[first & 15];
  hex[2] = '\0';
  for (const std::string& dir : SearchDirs()) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      const std::string bytes = ReadEntry(dir + "/" + sub + "/" + term);
      if (!bytes.empty() && ParseTerminfoEntry(bytes, facts.bce, facts.tilde_shift_f)) {
        return facts;
      }
    }
  }
  return {};
}

// A program's start asks both questions of the same terminal: the entry is
// read once for both, and again only when the name or the places change.
EntryFacts Facts(const std::string& term) {
  static std::mutex lock;
  static std::string last_key;
  static EntryFacts last;
  const std::string key =
      term + '\n' + EnvText("TERMINFO") + '\n' + EnvText("HOME") + '\n' + EnvText("TERMINFO_DIRS");
  const std::lock_guard<std::mutex> hold(lock);
  if (key != last_key) {
    last = ReadFacts(term);
    last_key = key;
  }
  return last;
}

}  // namespace

bool TermHasBce(const std::string& term) {
  return Facts(term).bce;
}

bool TermHasTildeShiftF(const std::string& term) {
  return Facts(term).tilde_shift_f;
}

}  // namespace platform::linux_os
