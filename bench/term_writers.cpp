#include "bench/term_writers.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "bench/cp437.h"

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
  return Utf8(Cp437ToUnicode(ch)).size();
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

// The shortest of the cursor movements of xterm that bring the cursor from
// (c0, r0) to (c1, r1).
size_t MoveBytes(int c0, int r0, int c1, int r1) {
  if (c0 == c1 && r0 == r1) return 0;
  size_t best = (r1 == 1 && c1 == 1) ? 3 : c1 == 1 ? 3 + Digits(r1) : 4 + Digits(r1) + Digits(c1);
  if (r0 == r1) {
    if (c1 == 1) best = std::min<size_t>(best, 1);  // CR
    const int d = c1 - c0;
    if (d != 0)
      best = std::min(best, (std::abs(d) == 1 ? 3 : 3 + Digits(std::abs(d))));  // CUF, CUB
    best = std::min(best, 3 + Digits(c1));                                      // CHA
  }
  if (c1 == 1 && r1 == r0 + 1) best = std::min<size_t>(best, 2);  // CR LF
  if (c0 == c1 && c0 <= kColumns) {
    const int d = std::abs(r1 - r0);
    best = std::min(best, (d == 1 ? 3 : 3 + Digits(d)));  // CUD, CUU
    best = std::min(best, 3 + Digits(r1));                // VPA
  }
  return best;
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
  return bytes + MoveBytes(0, 0, screen.CursorColumn(), screen.CursorRow());
}

LeastWriter::LeastWriter() {
  // What a terminal shows before the first frame: blanks in its own colours.
  term_.cells.fill(Cell{});
}

size_t LeastWriter::Diff(Term& t, const Screen& screen) {
  size_t bytes = 0;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& want = screen.At(column, row);
      Cell& have = t.cells[static_cast<size_t>((row - 1) * kColumns + (column - 1))];
      if (want == have) continue;
      // Where the next character would land.
      int at_column = t.column, at_row = t.row;
      if (at_column > kColumns) {
        at_column = 1;
        ++at_row;
      }
      if (at_column != column || at_row != row) {
        size_t move = MoveBytes(std::min(t.column, kColumns), t.row, column, row);
        // Rewriting the unchanged cells between, when they have the colours in force.
        if (at_row == row && at_column < column) {
          size_t rewrite = 0;
          bool same_colours = true;
          for (int c = at_column; c < column && same_colours; ++c) {
            const Cell& between = screen.At(c, row);
            same_colours = Fg(between) == t.fg && Bg(between) == t.bg;
            rewrite += CharBytes(between.ch);
          }
          if (same_colours) move = std::min(move, rewrite);
        }
        bytes += move;
      }
      int changes = 0;
      if (Fg(want) != t.fg) ++changes;
      if (Bg(want) != t.bg) ++changes;
      bytes += SgrBytes(changes);
      t.fg = Fg(want);
      t.bg = Bg(want);
      bytes += CharBytes(want.ch);
      have = want;
      t.column = column + 1;
      t.row = row;
    }
  }
  const int column = screen.CursorColumn(), row = screen.CursorRow();
  if (t.column > kColumns && column == 1 && row == t.row + 1) {
    // Past the last column: a CR LF is the move.
    bytes += 2;
  } else {
    bytes += MoveBytes(std::min(t.column, kColumns), t.row, column, row);
  }
  t.column = column;
  t.row = row;
  return bytes;
}

size_t LeastWriter::Frame(const Screen& screen) {
  Term plain = term_;
  const size_t plain_bytes = Diff(plain, screen);

  // Clearing in the colours of most blank cells, then the rest.
  std::map<std::pair<int, int>, int> blanks;
  for (int row = 1; row <= kRows; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const Cell& c = screen.At(column, row);
      if (c.ch == ' ') ++blanks[{c.fg, c.bg}];
    }
  }
  size_t cleared_bytes = plain_bytes + 1;
  Term cleared = term_;
  if (!blanks.empty()) {
    auto most = std::max_element(blanks.begin(), blanks.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    Cell blank;
    blank.fg = static_cast<uint8_t>(most->first.first);
    blank.bg = static_cast<uint8_t>(most->first.second);
    int changes = 0;
    if (Fg(blank) != cleared.fg) ++changes;
    if (Bg(blank) != cleared.bg) ++changes;
    cleared.fg = Fg(blank);
    cleared.bg = Bg(blank);
    cleared.cells.fill(blank);
    cleared_bytes = SgrBytes(changes) + 4 + Diff(cleared, screen);  // ESC [ 2 J
  }
  if (cleared_bytes < plain_bytes) {
    term_ = cleared;
    return cleared_bytes;
  }
  term_ = plain;
  return plain_bytes;
}

}  // namespace bench
