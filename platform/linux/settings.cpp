#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iostream>

#include "platform/linux/linux_parts.h"
#include "platform/runtime.h"

namespace platform::linux_os {
namespace {

std::string Get(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// An unset or empty setting takes its default; any other value must be one of `allowed`.
std::string Choice(const char* name, std::initializer_list<const char*> allowed) {
  const std::string value = Get(name);
  if (value.empty()) return *allowed.begin();
  std::string list;
  for (const char* a : allowed) {
    if (value == a) return value;
    list += list.empty() ? a : std::string(", ") + a;
  }
  std::cerr << name << "=" << value << " is not allowed; use one of: " << list << "\n";
  EndProgram(2);
}

}  // namespace

Settings ReadSettings() {
  Settings s;
  s.backend = Choice("TOLVANE_BACKEND", {"auto", "ppdev", "direct", "sim"});
  s.sound = Choice("TOLVANE_SOUND", {"auto", "console", "evdev", "audio", "none"});
  s.trace = Get("TOLVANE_TRACE");
  s.lpt1 = Get("TOLVANE_LPT1");
  s.lpt2 = Get("TOLVANE_LPT2");
  s.lptm = Get("TOLVANE_LPTM");
  s.runtime_dir = Get("TOLVANE_RUNTIME_DIR");
  if (s.runtime_dir.empty()) {
    const std::string xdg = Get("XDG_RUNTIME_DIR");
    s.runtime_dir = xdg.empty() ? "/tmp/tolvane-" + std::to_string(getuid()) : xdg + "/tolvane";
  }
  return s;
}

std::string EnsureRuntimeDir(const Settings& settings) {
  const std::string& dir = settings.runtime_dir;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::cerr << "Cannot create the runtime directory " << dir << ": " << std::strerror(errno)
              << " (set TOLVANE_RUNTIME_DIR to a directory of yours)\n";
    EndProgram(2);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::cerr << "The runtime directory " << dir
              << " is not a directory (a symbolic link is refused); set TOLVANE_RUNTIME_DIR\n";
    EndProgram(2);
  }
  if (st.st_uid != getuid()) {
    std::cerr << "The runtime directory " << dir
              << " belongs to another user; set TOLVANE_RUNTIME_DIR to a directory of yours\n";
    EndProgram(2);
  }
  return dir;
}

}  // namespace platform::linux_os
