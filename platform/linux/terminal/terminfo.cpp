// ncurses' terminfo library reads the compiled entry: it knows the places
// an entry may be ($TERMINFO, ~/.terminfo, TERMINFO_DIRS, the system's
// directories, hashed databases) and both of its formats. Its header defines
// a macro for every capability, so it stays in this file alone.
#include "platform/linux/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

#include <string_view>

namespace platform::linux_os {

namespace {

// What `ask` finds in the entry of `term`, read without disturbing whatever
// entry the process had set up; false where there is no entry.
template <typename Ask>
bool FromEntry(const std::string& term, Ask ask) {
  if (term.empty()) return false;
  TERMINAL* const saved = cur_term;
  int error = 0;
  // -1: no descriptor to ask for the size; the entry alone is read.
  if (setupterm(term.c_str(), -1, &error) != OK) {
    set_curterm(saved);
    return false;
  }
  const bool answer = ask();
  TERMINAL* const ours = set_curterm(saved);
  if (ours != saved) del_curterm(ours);
  return answer;
}

}  // namespace

bool TermHasBce(const std::string& term) {
  return FromEntry(term, [] { return tigetflag("bce") > 0; });
}

bool TermHasTildeShiftF(const std::string& term) {
  return FromEntry(term, [] {
    const char* const kf13 = tigetstr("kf13");
    return kf13 != nullptr && kf13 != reinterpret_cast<char*>(-1) &&
           std::string_view(kf13) == "\x1b[25~";
  });
}

}  // namespace platform::linux_os
