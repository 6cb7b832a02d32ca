#include "bench/term_writers.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "platform/linux/terminal/cp437.h"

namespace bench {
namespace {

using platform::Cell;
using platform::kColumns;
using platform::kDefaultColour;
using platform::kRows;
using platform::Screen;

constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

size_t Digits(int n) {
  return n >= 100 ? 3 : n >= 10 ? 2 : 1;
}

size_t CharBytes(uint8_t ch) {
  return platform::linux_os::Cp437ToUtf8(ch).size();
}

// The bytes of an SGR sequence that sets `count` parameters of two digits.
size_t SgrBytes(int count) {
  return count == 0 ? 0 : 2 + 3 * static_cast<size_t>(count);
}

int Fg(const Cell& c) {
  return c.fg == kDefaultColour ? 39 : SgrForeground(c.fg);
}
int Bg(const Cell& c) {
  return c.bg == kDefaultColour ? 49 : SgrBackground(c.bg);
}

// A relative move of `n` cells: ESC [ C (one) or ESC [ n C.
size_t Relative(int n) {
  return n == 0 ? 0 : n == 1 || n == -1 ? 3 : 3 + Digits(std::abs(n));
}

// Within a row, from column c0 to c1: CR, CUF or CUB, CHA.
size_t Across(int c0, int c1) {
  if (c0 == c1) return 0;
  size_t best = std::min(Relative(c1 - c0), 3 + Digits(c1));
  if (c1 == 1)
    best = 1;
  else
    best = std::min(best, 1 + Relative(c1 - 1));  // CR, then forward
  return best;
}

// The shortest of xterm's cursor movements, alone or one vertical and one
// horizontal, from (c0, r0) to (c1, r1).
size_t MoveBytes(int c0, int r0, int c1, int r1) {
  if (c0 == c1 && r0 == r1) return 0;
  size_t best = (r1 == 1 && c1 == 1) ? 3 : c1 == 1 ? 3 + Digits(r1) : 4 + Digits(r1) + Digits(c1);
  // CR LF, then forward: also right after the last column, where the column is uncertain.
  if (r1 == r0 + 1) best = std::min(best, 2 + Relative(c1 - 1));
  if (r1 == r0 && c1 == 1) best = 1;
  if (c0 > kColumns) return best;
  const size_t vertical =
      r0 == r1 ? 0 : std::min(Relative(r1 - r0), 3 + Digits(r1));  // CUD, CUU, VPA
  return std::min(best, vertical + Across(c0, c1));
}

}  // namespace

int SgrForeground(uint8_t pc) {
  return (pc & 8 ? 90 : 30) + kAnsi[pc & 7];
}
int SgrBackground(uint8_t pc) {
  return 40 + kAnsi[pc & 7];
}

size_t NaiveWriter::Frame(const Screen& screen) {
  size_t bytes = 3;  // cursor home
  int fg = -1, bg = -1;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& c = screen.At(column, row);
      if (c.ch == 219 || Fg(c) != fg || Bg(c) != bg) bytes += 2 * SgrBytes(1);
      fg = Fg(c);
      bg = Bg(c);
      bytes += CharBytes(c.ch);
    }
    if (row < kRows) bytes += 2;  // CR LF
  }
  return bytes;
}

LeastWriter::LeastWriter(bool bce) : bce_(bce) {
  // What a terminal shows before the first frame: blanks in its own colours.
  term_.cells.fill(Shown(Cell{}));
}

// A cell as the terminal shows it: the foreground of a blank does not show.
// (A full block's background does, between its rows in some fonts.)
Cell LeastWriter::Shown(const Cell& c) {
  Cell shown = c;
  if (c.ch == ' ') shown.fg = kAnyColour;
  return shown;
}

size_t LeastWriter::Diff(Term& t, const Screen& screen, bool bce) {
  size_t bytes = 0;
  // Whether the colours in force show the cell as wanted.
  auto pen_fits = [&t](const Cell& shown) {
    return (shown.fg == kAnyColour || Fg(shown) == t.fg) &&
           (shown.bg == kAnyColour || Bg(shown) == t.bg);
  };
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell want = Shown(screen.At(column, row));
      Cell& have = t.cells[static_cast<size_t>((row - 1) * kColumns + (column - 1))];
      if (want == have) continue;
      // Where the next character would land.
      int at_column = t.column, at_row = t.row;
      if (at_column > kColumns) {
        at_column = 1;
        ++at_row;
      }
      if (at_column != column || at_row != row) {
        size_t move = MoveBytes(t.column, t.row, column, row);
        // Rewriting the unchanged cells between, when the colours in force show them.
        if (at_row == row && at_column < column) {
          size_t rewrite = 0;
          bool fits = true;
          for (int c = at_column; c < column && fits; ++c) {
            const Cell between = Shown(screen.At(c, row));
            fits = pen_fits(between);
            rewrite += CharBytes(between.ch);
          }
          if (fits) move = std::min(move, rewrite);
        }
        bytes += move;
      }
      // The rest of the row blank in one background an erase gives (the one
      // in force with bce, else the terminal's own): EL, where that is shorter.
      {
        bool blank_rest = want.ch == ' ' && (bce ? true : want.bg == kDefaultColour);
        int differing = 0;
        for (int c = column; c <= kColumns && blank_rest; ++c) {
          const Cell rest = Shown(screen.At(c, row));
          blank_rest = rest.ch == ' ' && rest.bg == want.bg;
          if (!(rest == t.cells[static_cast<size_t>((row - 1) * kColumns + (c - 1))])) ++differing;
        }
        const size_t sgr = Bg(want) != t.bg ? SgrBytes(1) : 0;
        if (blank_rest && static_cast<size_t>(differing) > sgr + 3) {
          bytes += sgr + 3;  // ESC [ K
          t.bg = Bg(want);
          for (int c = column; c <= kColumns; ++c) {
            t.cells[static_cast<size_t>((row - 1) * kColumns + (c - 1))] = want;
          }
          t.column = column;
          t.row = row;
          break;
        }
      }
      int changes = 0;
      if (want.fg != kAnyColour && Fg(want) != t.fg) {
        ++changes;
        t.fg = Fg(want);
      }
      if (want.bg != kAnyColour && Bg(want) != t.bg) {
        ++changes;
        t.bg = Bg(want);
      }
      bytes += SgrBytes(changes);
      bytes += CharBytes(want.ch);
      have = want;
      t.column = column + 1;
      t.row = row;
    }
  }
  return bytes;
}

size_t LeastWriter::Frame(const Screen& screen) {
  Term plain = term_;
  const size_t plain_bytes = Diff(plain, screen, bce_);

  // Clearing in the background of most blank cells, then the rest.
  // Without bce the erase leaves the terminal's own colours.
  std::map<int, int> blanks;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& c = screen.At(column, row);
      if (c.ch == ' ' && (bce_ || c.bg == kDefaultColour)) ++blanks[c.bg];
    }
  }
  if (!blanks.empty()) {
    const auto most =
        std::max_element(blanks.begin(), blanks.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    Term cleared = term_;
    Cell blank;
    blank.bg = static_cast<uint8_t>(most->first);
    const size_t sgr = Bg(blank) != cleared.bg ? SgrBytes(1) : 0;
    cleared.bg = Bg(blank);
    cleared.cells.fill(Shown(blank));
    const size_t cleared_bytes = sgr + 4 + Diff(cleared, screen, bce_);  // ESC [ 2 J
    if (cleared_bytes < plain_bytes) {
      term_ = cleared;
      return cleared_bytes;
    }
  }
  term_ = plain;
  return plain_bytes;
}

}  // namespace bench
