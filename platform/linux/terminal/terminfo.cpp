// ncurses' terminfo library reads the compiled entry: it knows the places
// an entry may be ($TERMINFO, ~/.terminfo, TERMINFO_DIRS, the system's
// directories, hashed databases) and both of its formats. Its header defines
// a macro for every capability, so it stays in this file alone.
#include "platform/linux/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace platform::linux_os {

bool TermHasBce(const std::string& term) {
  if (term.empty()) return false;
  TERMINAL* const saved = cur_term;
  int error = 0;
  // -1: no descriptor to ask for the size; the entry alone is read.
  if (setupterm(term.c_str(), -1, &error) != OK) {
    set_curterm(saved);
    return false;
  }
  const bool bce = tigetflag("bce") > 0;
  TERMINAL* const ours = set_curterm(saved);
  if (ours != saved) del_curterm(ours);
  return bce;
}

}  // namespace platform::linux_os
