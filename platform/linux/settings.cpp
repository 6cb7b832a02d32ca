/*
 * Turns environment variables into a Settings value and vets the directory that holds the
 * program's runtime files. Values are matched against a word list or the forms a port may take,
 * and a refused one costs one line on stderr. ReadSettingsInto reports a refusal as false, while
 * ReadSettings and EnsureRuntimeDir end the program with status 2. Reading settings only names the
 * runtime directory; EnsureRuntimeDir creates and checks it, so it needs a Settings already
 * filled.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/linux/linux_parts.h"
#include "platform/linux/port/backends.h"
#include "platform/linux/port/gpio.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

// An unset or empty setting takes its default; any other value must be one
// of `allowed`: else one line, and false.
bool Choice(const char* name, std::initializer_list<const char*> allowed, std::string& out) {
  const std::string value = EnvText(name);
  if (value.empty()) {
    // The first word listed is the default, so the order at the call matters: an unset
    // TOLVANE_TRACE_ACCESSES becomes "changes".
    out = *allowed.begin();
    return true;
  }
  std::string list;
  for (const char* a : allowed) {
    if (value == a) {
      out = value;
      return true;
    }
    list += list.empty() ? a : std::string(", ") + a;
  }
  StderrLine(name + ("=" + VisibleText(value)) + " is not allowed; use one of: " + list + "\n");
  return false;
}

// Where a port name really is: /dev/parportN, an I/O address or gpio lines;
// else one line, and false.
bool PortPlace(const char* name, std::string& out) {
  const std::string value = EnvText(name);
  if (value.empty() || IsParportDevice(value) || ParseIoAddress(value)) {
    out = value;
    return true;
  }
  // A value of gpio form gets the parser's own reason, which the general message below could not
  // give.
  if (IsGpioForm(value)) {
    std::string problem;
    if (ParseGpioSetting(value, problem)) {
      out = value;
      return true;
    }
    StderrLine(name + ("=" + VisibleText(value)) + " is not allowed: " + VisibleText(problem) +
               "; " + kGpioFormHint + "\n");
    return false;
  }
  StderrLine(name + ("=" + VisibleText(value)) +
             " is not allowed; use /dev/parportN, an I/O address such as 0xD010, or "
             "gpio:CHIP:OUT:IN\n");
  return false;
}

}  // namespace

std::string VisibleText(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto ch = static_cast<uint8_t>(c);
    if (ch < 0x20 || ch == 0x7F) {
      out += '^';
      // Flipping bit 6 gives caret notation: 0x1B becomes ^[ and 0x7F becomes ^?. Bytes from 0x80
      // up pass unchanged, so UTF-8 text stays readable.
      out += static_cast<char>(ch ^ 0x40);
    } else {
      out += c;
    }
  }
  return out;
}

void StderrLine(std::string_view line) {
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

bool ReadSettingsInto(Settings& s) {
  // The first refusal ends the reading, so one line is printed and the fields after it keep what
  // they held.
  if (!Choice("TOLVANE_BACKEND", {"auto", "ppdev", "direct", "sim", "gpio"}, s.backend) ||
      !Choice("TOLVANE_SOUND", {"auto", "console", "evdev", "audio", "none"}, s.sound)) {
    return false;
  }
  s.trace = EnvText("TOLVANE_TRACE");
  if (!Choice("TOLVANE_TRACE_ACCESSES", {"changes", "all"}, s.trace_accesses) ||
      !PortPlace("TOLVANE_LPT1", s.lpt1) || !PortPlace("TOLVANE_LPT2", s.lpt2) ||
      !PortPlace("TOLVANE_LPTM", s.lptm)) {
    return false;
  }
  s.runtime_dir = EnvText("TOLVANE_RUNTIME_DIR");
  if (s.runtime_dir.empty()) {
    const std::string xdg = EnvText("XDG_RUNTIME_DIR");
    // The uid keeps users apart in the shared /tmp: uid 1000 gets /tmp/tolvane-1000.
    s.runtime_dir = xdg.empty() ? "/tmp/tolvane-" + std::to_string(getuid()) : xdg + "/tolvane";
  }
  return true;
}

Settings ReadSettings() {
  Settings s;
  if (!ReadSettingsInto(s)) EndProgram(2);
  return s;
}

// Empty when the directory passes; otherwise words that complete a sentence begun with its name.
std::string PrivateDirWhy(const std::string& dir) {
  struct stat st {};
  // lstat looks at a link itself, so even a link to an acceptable directory is refused.
  if (::lstat(dir.c_str(), &st) != 0) return "cannot be looked at";
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, which is refused";
  if (!S_ISDIR(st.st_mode)) return "is not a directory";
  if (st.st_uid != getuid()) {
    return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  // Only write permission counts: 0755 passes, 0775 is refused.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("can be written by others (mode ") + mode + "; chmod 700 it)";
  }
  return {};
}

std::string EnsureRuntimeDir(const Settings& settings) {
  // "dir/" would let lstat follow a symbolic link named dir.
  std::string dir = settings.runtime_dir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A directory left by an earlier run is fine here; the check below decides whether it can be
  // used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    StderrLine("Cannot create the runtime directory " + VisibleText(dir) + ": " +
               std::strerror(errno) + " (set TOLVANE_RUNTIME_DIR to a directory of yours)\n");
    EndProgram(2);
  }
  const std::string refused = PrivateDirWhy(dir);
  if (!refused.empty()) {
    StderrLine("The runtime directory " + VisibleText(dir) + " " + refused +
               "; set TOLVANE_RUNTIME_DIR to a directory of yours\n");
    EndProgram(2);
  }
  return dir;
}

}  // namespace platform::linux_os
