// Which terminal multiplexers the program's terminal belongs to. GNU screen
// and tmux each send the keys to their windows in their own forms, so for
// the keys it is the innermost one that matters: a screen started inside
// tmux keeps the TMUX it inherited, and a tmux started inside screen keeps
// STY. Mouse modes go further: tmux (its own mouse option off) passes a
// pane's on to its terminal, and screen, holding a lone ESC back while one
// is on, spoils ESC from wherever it is on the way out.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace platform::linux_os {

enum class Multiplexer { kNone, kGnuScreen, kTmux };

// What the environment says: STY is "<server pid>.<session>" (screen's),
// TMUX is "<socket>,<server pid>,<session>" (tmux's).
struct MultiplexerEnv {
  std::string sty;
  std::string tmux;
  std::string term;
};

// The parent of process `pid`, or 0 where it cannot be told.
using ParentOf = std::function<pid_t(pid_t)>;

// The innermost multiplexer around process `self`. Where only one of STY and
// TMUX is set it is that one; without either, TERM screen* is screen (across
// su or ssh, which drop STY). With both, the server whose pid is met first
// on the way up from `self` is the innermost; where neither is met (their
// processes hidden from us, or the variables carried over from elsewhere)
// TERM tmux* is tmux and anything else screen.
Multiplexer InnermostMultiplexer(const MultiplexerEnv& env, pid_t self, const ParentOf& parent_of);

// The same for this process, from its environment and /proc.
Multiplexer InnermostMultiplexer();

// Whether a GNU screen is around the terminal, innermost or further out:
// STY is set, or TERM screen* without TMUX.
bool GnuScreenAround(const MultiplexerEnv& env);
bool GnuScreenAround();

}  // namespace platform::linux_os
