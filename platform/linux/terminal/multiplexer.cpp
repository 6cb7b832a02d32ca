#include "platform/linux/terminal/multiplexer.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/linux/linux_parts.h"

namespace platform::linux_os {

namespace {

// A pid written in decimal from `text[begin]` to `text[end]`; 0 where it is none.
pid_t PidIn(const std::string& text, size_t begin, size_t end) {
  if (begin >= end || end > text.size() || end - begin > 9) return 0;
  pid_t pid = 0;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    pid = pid * 10 + (text[i] - '0');
  }
  return pid;
}

pid_t ScreenServer(const std::string& sty) {
  return PidIn(sty, 0, sty.find('.'));
}

// The socket's path may hold commas; the pid is the field before the last one.
pid_t TmuxServer(const std::string& tmux) {
  const size_t last = tmux.rfind(',');
  if (last == std::string::npos || last == 0) return 0;
  const size_t before = tmux.rfind(',', last - 1);
  return before == std::string::npos ? 0 : PidIn(tmux, before + 1, last);
}

// The fourth field of /proc/<pid>/stat, after the name in parentheses (which
// may itself hold blanks and parentheses).
pid_t ParentFromProc(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // The fields up to the parent's fit: a name is at most 64 bytes.
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return 0;
  const std::string stat(buf, static_cast<size_t>(n));
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat.size()) return 0;
  // ") S 1234 ..."
  const size_t begin = name_end + 4;
  return PidIn(stat, begin, stat.find(' ', begin));
}

MultiplexerEnv OurEnv() {
  return {EnvText("STY"), EnvText("TMUX"), EnvText("TERM")};
}

}  // namespace

Multiplexer InnermostMultiplexer(const MultiplexerEnv& env, pid_t self, const ParentOf& parent_of) {
  const bool screen_named = env.term.starts_with("screen");
  if (env.sty.empty() && env.tmux.empty()) {
    return screen_named ? Multiplexer::kGnuScreen : Multiplexer::kNone;
  }
  if (env.tmux.empty()) return Multiplexer::kGnuScreen;
  if (env.sty.empty()) return Multiplexer::kTmux;

  const pid_t screen = ScreenServer(env.sty);
  const pid_t tmux = TmuxServer(env.tmux);
  // A chain longer than this is a loop in what parent_of answers.
  constexpr int kMaxDepth = 256;
  pid_t pid = self;
  for (int depth = 0; depth < kMaxDepth && pid > 1; ++depth) {
    pid = parent_of(pid);
    if (pid <= 0) break;
    if (pid == screen) return Multiplexer::kGnuScreen;
    if (pid == tmux) return Multiplexer::kTmux;
  }
  return env.term.starts_with("tmux") ? Multiplexer::kTmux : Multiplexer::kGnuScreen;
}

Multiplexer InnermostMultiplexer() {
  return InnermostMultiplexer(OurEnv(), ::getpid(), ParentFromProc);
}

bool GnuScreenAround(const MultiplexerEnv& env) {
  return !env.sty.empty() || (env.tmux.empty() && env.term.starts_with("screen"));
}

bool GnuScreenAround() {
  return GnuScreenAround(OurEnv());
}

}  // namespace platform::linux_os
