// ncurses' terminfo library reads the compiled entry: it knows the places
// an entry may be ($TERMINFO, ~/.terminfo, TERMINFO_DIRS, the system's
// directories, hashed databases) and both of its formats. Its header defines
// a macro for every capability, so it stays in this file alone.
#include "platform/linux/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

#include <mutex>
#include <string_view>

namespace platform::linux_os {

namespace {

// What the renderer and the keyboard ask of an entry.
struct EntryFacts {
  bool bce = false;
  bool tilde_shift_f = false;
};

// The facts of `term`'s entry, read without disturbing whatever entry the
// process had set up; all false where there is no entry. The entry is read
// once for both questions: a program's start asks both of the same terminal,
// and each read opens and parses the file anew.
EntryFacts Facts(const std::string& term) {
  static std::mutex lock;
  static std::string last_term;
  static EntryFacts last;
  if (term.empty()) return {};
  std::lock_guard<std::mutex> hold(lock);
  if (!last_term.empty() && term == last_term) return last;
  TERMINAL* const saved = cur_term;
  int error = 0;
  EntryFacts facts;
  // -1: no descriptor to ask for the size; the entry alone is read.
  if (setupterm(term.c_str(), -1, &error) == OK) {
    facts.bce = tigetflag("bce") > 0;
    const char* const kf13 = tigetstr("kf13");
    facts.tilde_shift_f = kf13 != nullptr && kf13 != reinterpret_cast<char*>(-1) &&
                          std::string_view(kf13) == "\x1b[25~";
    TERMINAL* const ours = set_curterm(saved);
    if (ours != saved) del_curterm(ours);
  } else {
    set_curterm(saved);
  }
  last_term = term;
  last = facts;
  return facts;
}

}  // namespace

bool TermHasBce(const std::string& term) {
  return Facts(term).bce;
}

bool TermHasTildeShiftF(const std::string& term) {
  return Facts(term).tilde_shift_f;
}

}  // namespace platform::linux_os
