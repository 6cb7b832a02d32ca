// The writers the renderer is measured against. Each is given the screens
// one after the other, as the program presents them, and says how many bytes
// it sends the terminal for each.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/console.h"

namespace bench {

// The SGR colour number of a PC colour as a foreground (30-37, 90-97).
int SgrForeground(uint8_t pc);
// ... and as a background (40-47).
int SgrBackground(uint8_t pc);

// Sends every cell on every present, as a screen that knows no difference
// between old and new does: cursor home, all 25 rows, both colours set again
// in front of every block (the DOS redraw's two colour changes per block) and
// wherever the colours change.
class NaiveWriter {
 public:
  size_t Frame(const platform::Screen& screen);
};

// A greedy model of the least a terminal needs for a change: the bytes of the
// cells whose look changed (a blank's foreground and a full block's
// background do not show), and, cell after cell, the shortest cursor move and
// colour change that reaches the next one, rewriting unchanged cells where
// that is shorter than a move, or clearing the screen in one background where
// that is shorter (on a terminal without bce, only in its own colours), and
// erasing the rest of a row that is to be blank (EL, in the same colours)
// where that is shorter than writing its cells. So each frame is the best of
// the cell diff and an erase followed by a fresh draw. The cursor is not
// placed afterwards: the renderer hides it. Not a true bound: it charges 3
// bytes (CUB) for the step back a backspace makes in 1, and it knows no ECH
// or REP, so a writer may go under it. A model to measure against, not a
// writer.
class LeastWriter {
 public:
  explicit LeastWriter(bool bce);
  size_t Frame(const platform::Screen& screen);

 private:
  struct Term {
    std::array<platform::Cell, platform::kColumns * platform::kRows> cells;
    int column = 1, row = 1;  // column 81: past the last column, wrapping on the next character
    int fg = -1, bg = -1;     // -1: unknown
  };
  static constexpr uint8_t kAnyColour = 0xFE;
  static platform::Cell Shown(const platform::Cell& c);
  static size_t Diff(Term& t, const platform::Screen& screen, bool bce);
  bool bce_;
  Term term_;
};

// ncurses (newterm on a pseudo-terminal, for the terminal type `term`)
// drawing the same cells; its bytes are read from the pseudo-terminal's
// master side.
class NcursesWriter {
 public:
  explicit NcursesWriter(const std::string& term);
  ~NcursesWriter();
  NcursesWriter(const NcursesWriter&) = delete;
  NcursesWriter& operator=(const NcursesWriter&) = delete;
  bool ok() const { return ok_; }
  size_t Frame(const platform::Screen& screen);

 private:
  size_t Settle();
  short Pair(uint8_t fg, uint8_t bg);

  bool ok_ = false;
  int master_ = -1, slave_ = -1;
  void* out_ = nullptr;  // FILE*
  void* in_ = nullptr;   // FILE*
  void* screen_ = nullptr;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> total_{0};
  size_t counted_ = 0;
  std::array<short, 256 * 256> pairs_{};
  short next_pair_ = 1;
};

}  // namespace bench
