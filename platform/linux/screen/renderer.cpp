#include "platform/linux/screen/renderer.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/linux/terminal/cp437.h"

namespace platform::linux_os {
namespace {

// PC colour order (blue is 1) to ANSI order (red is 1).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool ShowsBlank(uint8_t ch) {
  return ch == ' ' || ch == 0 || ch == 255;
}

void AppendNumber(std::string& out, int n) {
  out += std::to_string(n);
}

// ESC [ n X, with the 1 left out.
void AppendRelative(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

}  // namespace

int SgrForeground(uint8_t colour) {
  if (colour > 15) return 39;
  return colour < 8 ? 30 + kAnsi[colour] : 90 + kAnsi[colour - 8];
}

int SgrBackground(uint8_t colour) {
  if (colour > 15) return 49;
  return colour < 8 ? 40 + kAnsi[colour] : 100 + kAnsi[colour - 8];
}

void Renderer::Resize(int columns, int rows) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (columns == term_columns_ && rows == term_rows_) return;
  term_columns_ = columns;
  term_rows_ = rows;
  painted_ = false;
}

// True when the screen's row shows nothing but blanks (their colours aside).
bool RowBlank(const Screen& screen, int row) {
  for (int c = 1; c <= kColumns; ++c) {
    if (!ShowsBlank(screen.At(c, row).ch)) return false;
  }
  return true;
}

void Renderer::BuildTarget(const Screen& screen) {
  // The screens leave their last row blank: a terminal one row short of it
  // (80 by 24, most emulators' default) shows the other rows and no notice.
  const bool one_blank_row_short =
      term_columns_ >= kColumns && term_rows_ == kRows - 1 && RowBlank(screen, kRows);
  const bool clipped = (term_columns_ < kColumns || term_rows_ < kRows) && !one_blank_row_short;
  const int built_columns = grid_columns_;
  const int built_rows = grid_rows_;
  grid_columns_ = std::min(kColumns, term_columns_);
  grid_rows_ = std::min(kRows, term_rows_);
  // The notice goes below the screen where there is room, else on the last row.
  int notice_row = -1;
  if (clipped) {
    if (term_rows_ > kRows) ++grid_rows_;
    notice_row = grid_rows_ - 1;
  }
  // The target of the same screen in the same grid is kept, and only the rows
  // that changed since are built again.
  const bool again = built_screen_ == screen.Id() && built_columns == grid_columns_ &&
                     built_rows == grid_rows_ && built_notice_row_ == notice_row &&
                     target_.size() == static_cast<size_t>(grid_rows_ * grid_columns_);
  if (!again) target_.assign(static_cast<size_t>(grid_rows_ * grid_columns_), Glyph{});
  built_screen_ = screen.Id();
  built_notice_row_ = notice_row;
  changed_rows_ = 0;
  for (int r = 0; r < grid_rows_; ++r) {
    if (again && (r == notice_row || screen.RowChanged(r + 1) <= built_generation_)) continue;
    changed_rows_ |= uint32_t{1} << r;
    for (int c = 0; c < grid_columns_; ++c) {
      Glyph& g = target_[static_cast<size_t>(r * grid_columns_ + c)];
      if (r == notice_row) {
        g.ch = c < static_cast<int>(kTooSmall.size()) ? static_cast<uint8_t>(kTooSmall[c]) : ' ';
        g.fg = kDefaultColour;
        g.inverse = true;
        continue;
      }
      const Cell& cell = screen.At(c + 1, r + 1);
      g.ch = cell.ch;
      g.fg = ShowsBlank(cell.ch) ? kAny : cell.fg;
      // A full block keeps its cell's background too: an outline font may
      // leave a seam between rows where that background shows.
      g.bg = cell.bg;
    }
  }
  built_generation_ = screen.Generation();
}

Renderer::Pen Renderer::PenFor(const Pen& pen, const Glyph& g) {
  Pen want;
  want.known = true;
  want.inverse = g.inverse;
  // A colour that does not show keeps what the pen has, when the pen is known.
  want.fg = g.fg != kAny ? g.fg : (pen.known ? pen.fg : kDefaultColour);
  want.bg = g.bg != kAny ? g.bg : (pen.known ? pen.bg : kDefaultColour);
  return want;
}

std::string Renderer::PenChange(const Pen& pen, const Glyph& g) const {
  const Pen want = PenFor(pen, g);
  if (pen.known && want.fg == pen.fg && want.bg == pen.bg && want.inverse == pen.inverse) return {};
  // Either the changed attributes alone, or a reset and the ones that differ
  // from the terminal's own; whichever is shorter.
  std::string reset = "\x1b[0";
  if (want.fg != kDefaultColour) {
    reset += ';';
    AppendNumber(reset, SgrForeground(want.fg));
  }
  if (want.bg != kDefaultColour) {
    reset += ';';
    AppendNumber(reset, SgrBackground(want.bg));
  }
  if (want.inverse) reset += ";7";
  reset += "m";
  if (reset == "\x1b[0m") reset = "\x1b[m";
  if (!pen.known) return reset;
  std::string params;
  auto add = [&params](int n) {
    if (!params.empty()) params += ';';
    params += std::to_string(n);
  };
  if (want.fg != pen.fg) add(SgrForeground(want.fg));
  if (want.bg != pen.bg) add(SgrBackground(want.bg));
  if (want.inverse != pen.inverse) add(want.inverse ? 7 : 27);
  std::string change = "\x1b[";
  change += params;
  change += 'm';
  return change.size() < reset.size() ? change : reset;
}

size_t Renderer::GlyphBytes(const Glyph& g) const {
  return utf8_ ? Cp437ToUtf8(g.ch).size() : 1;
}

void Renderer::Put(std::string& out, const Glyph& g) {
  out += PenChange(pen_, g);
  pen_ = PenFor(pen_, g);
  if (utf8_) {
    out += Cp437ToUtf8(g.ch);
  } else {
    out += Cp437ToAscii(g.ch);
  }
  ++cursor_.column;
  if (cursor_.column >= term_columns_) {
    cursor_.column = term_columns_ - 1;
    cursor_.pending_wrap = true;
  }
}

// The shortest way from the cursor to (row, column), both 0-based.
std::string Renderer::Move(int row, int column) const {
  std::string best = "\x1b[";
  if (row != 0 || column != 0) AppendNumber(best, row + 1);
  if (column != 0) {
    best += ';';
    AppendNumber(best, column + 1);
  }
  best += 'H';
  if (!cursor_.known) return best;

  auto consider = [&best](const std::string& s) {
    if (s.size() < best.size()) best = s;
  };
  auto vertical = [](std::string& s, int from, int to) {
    if (to > from) AppendRelative(s, to - from, 'B');
    if (to < from) AppendRelative(s, from - to, 'A');
  };
  auto forward = [](std::string& s, int n) {
    if (n > 0) AppendRelative(s, n, 'C');
  };
  // From the start of the line: "\r", or "\r\n" one row down.
  {
    std::string s = "\r";
    if (row == cursor_.row + 1) {
      s += "\n";
    } else {
      vertical(s, cursor_.row, row);
    }
    forward(s, column);
    consider(s);
  }
  if (!cursor_.pending_wrap) {
    std::string s;
    vertical(s, cursor_.row, row);
    const int dc = column - cursor_.column;
    if (dc > 0) forward(s, dc);
    if (dc == -1) s += '\b';
    if (dc < -1) AppendRelative(s, -dc, 'D');
    consider(s);
  }
  return best;
}

std::string Renderer::Frame(const Screen& screen) {
  BuildTarget(screen);
  const uint64_t scrolled = screen.Scrolls() - scrolls_;
  scrolls_ = screen.Scrolls();
  std::string out;
  if (!painted_ || shown_.size() != target_.size()) {
    painted_ = true;
    return Repaint(true);
  }
  // After the screen scrolled, scrolling the terminal too may be cheaper
  // than writing every row again.
  const bool whole_screen = grid_rows_ == kRows && grid_columns_ == kColumns;
  if (scrolled == 0 || scrolled >= static_cast<uint64_t>(kRows) || !whole_screen) {
    return DiffOrRedraw();
  }
  // Both ways are worked out from what shows now, which neither changes; the
  // terminal shows the target after either. The scroll first: a line added
  // at the bottom is a few bytes that way, where the diff without it writes
  // every row that moved, so the diff stops once it is the longer.
  const Pen pen = pen_;
  const Cursor cursor = cursor_;
  std::string scroll = ScrollUp(static_cast<int>(scrolled));
  scroll += Diff(static_cast<int>(scrolled), true);
  const Pen scroll_pen = pen_;
  const Cursor scroll_cursor = cursor_;
  pen_ = pen;
  cursor_ = cursor;
  std::string plain = Diff(0, true, kAllRows, scroll.size());
  shown_ = target_;
  if (plain.size() <= scroll.size()) return plain;
  pen_ = scroll_pen;
  cursor_ = scroll_cursor;
  return scroll;
}

// A change of most of the screen (a help screen opened or left) may cost less
// as an erase and a fresh draw: whichever is shorter. Only a diff long enough
// for an erase to win is tried both ways, and only where the terminal is the
// screen's size (an erase of a larger one would reach cells beside it).
// Either way the terminal shows the target after it, and a redraw starts
// from nothing but the pen: the pen and cursor are all there is to put back.
std::string Renderer::DiffOrRedraw() {
  const Pen pen = pen_;
  std::string diff = Diff(0, false, changed_rows_);
  if (diff.size() < kTryRedrawBytes || term_columns_ != kColumns || term_rows_ != kRows) {
    return diff;
  }
  const Pen diff_pen = pen_;
  const Cursor diff_cursor = cursor_;
  pen_ = pen;
  std::string redraw = Repaint(false);
  if (redraw.size() < diff.size()) return redraw;
  pen_ = diff_pen;
  cursor_ = diff_cursor;
  return diff;
}

// The terminal cleared (the cursor hidden first when `hide_cursor`), and
// every cell that the clearing did not leave as wanted written.
std::string Renderer::Repaint(bool hide_cursor) {
  std::vector<uint8_t> backgrounds = {kDefaultColour};
  if (bce_) {
    // The erase fills in the pen's background: the one of most blanks.
    int counts[256] = {};
    for (const Glyph& g : target_) {
      if (g.ch == ' ' && !g.inverse) ++counts[g.bg];
    }
    const uint8_t most = static_cast<uint8_t>(std::max_element(counts, counts + 256) - counts);
    if (most != kDefaultColour && counts[most] > 0) backgrounds.push_back(most);
  }
  std::string best;
  Pen best_pen;
  Cursor best_cursor;
  const Pen start_pen = hide_cursor ? Pen{} : pen_;
  for (uint8_t bg : backgrounds) {
    pen_ = start_pen;
    const Glyph blank{' ', kAny, bg, false};
    std::string out = hide_cursor ? "\x1b[?25l" : "";
    out += PenChange(pen_, blank);
    pen_ = PenFor(pen_, blank);
    out += "\x1b[H\x1b[2J";
    cursor_ = Cursor{true, false, 0, 0};
    shown_.assign(target_.size(), blank);
    out += Diff();
    if (best.empty() || out.size() < best.size()) {
      best = std::move(out);
      best_pen = pen_;
      best_cursor = cursor_;
    }
  }
  // Every try leaves the terminal showing the target.
  pen_ = best_pen;
  cursor_ = best_cursor;
  return best;
}

// Line feeds on the bottom row, within a scrolling region of the screen's
// rows where the terminal is taller. In the terminal's own colours, so that
// the new rows are blank whether or not it erases in the current colour.
std::string Renderer::ScrollUp(int lines) {
  std::string out;
  const Glyph blank{' ', kAny, kDefaultColour, false};
  out += PenChange(pen_, blank);
  pen_ = PenFor(pen_, blank);
  const bool region = term_rows_ > kRows;
  if (region) out += "\x1b[1;25r";
  out += "\x1b[25H";
  out.append(static_cast<size_t>(lines), '\n');
  if (region) {
    out += "\x1b[r";  // and the cursor goes home
    cursor_ = Cursor{true, false, 0, 0};
  } else {
    cursor_ = Cursor{true, false, kRows - 1, 0};
  }
  return out;
}

// The cells of target_ that differ from what the terminal shows, written.
// What it shows is shown_, moved up `scrolled` rows (ScrollUp's bytes
// went first) with blank rows below. Unless `keep`, shown_ becomes the target
// as the cells are written (only with nothing scrolled); with it, shown_ is
// left as it was, for the frame to be tried another way. Only the `rows`
// marked (bit r for row r) are looked at: the others show the target.
std::string Renderer::Diff(int scrolled, bool keep, uint32_t rows, size_t limit) {
  // Glyphs are equal exactly when their bytes are: a row shown as wanted
  // (most rows of most frames) is passed over in one comparison.
  static_assert(std::has_unique_object_representations_v<Glyph>);
  const size_t row_bytes = static_cast<size_t>(grid_columns_) * sizeof(Glyph);
  const Glyph blank{' ', kAny, kDefaultColour, false};
  std::string out;
  for (int r = 0; r < grid_rows_; ++r) {
    const size_t row_start = static_cast<size_t>(r * grid_columns_);
    const Glyph* want_row = target_.data() + row_start;
    // nullptr: a row scrolled in, blank.
    const Glyph* have_row =
        r + scrolled < grid_rows_
            ? shown_.data() + static_cast<size_t>((r + scrolled) * grid_columns_)
            : nullptr;
    if (row_bytes == 0 || (rows >> r & 1) == 0) continue;
    if (have_row != nullptr ? std::memcmp(want_row, have_row, row_bytes) == 0
                            : std::all_of(want_row, want_row + grid_columns_,
                                          [&blank](const Glyph& g) { return g == blank; })) {
      continue;
    }
    for (int c = 0; c < grid_columns_; ++c) {
      const Glyph& want = want_row[c];
      const Glyph& have = have_row != nullptr ? have_row[c] : blank;
      if (want == have) continue;
      if (!(cursor_.known && !cursor_.pending_wrap && cursor_.row == r && cursor_.column == c)) {
        std::string move = Move(r, c);
        // Writing the unchanged cells between may be cheaper than moving over them.
        if (cursor_.known && !cursor_.pending_wrap && cursor_.row == r && cursor_.column < c) {
          std::string fill;
          Pen pen = pen_;
          for (int k = cursor_.column; k < c && fill.size() < move.size(); ++k) {
            const Glyph& g = want_row[k];
            fill += PenChange(pen, g);
            pen = PenFor(pen, g);
            fill.append(GlyphBytes(g), 'x');
          }
          if (fill.size() <= move.size()) {
            for (int k = cursor_.column; k < c;) {
              Put(out, want_row[k]);
              k = cursor_.column;
            }
            move.clear();
          }
        }
        if (!move.empty()) {
          out += move;
          cursor_ = Cursor{true, false, r, c};
        }
      }
      if (EraseRestOfRow(out, r, c, have_row, keep)) break;
      Put(out, want);
      if (!keep) shown_[row_start + static_cast<size_t>(c)] = want;
      if (out.size() > limit) return out;
    }
  }
  return out;
}

// At the cursor, (row, column): when every cell from there to the row's end
// is to be a blank of one background that an erase to the end of the line
// gives (the pen's with bce, else only the terminal's own), and enough of
// them differ from what shows (`have_row`, nullptr for a blank row) that EL
// is shorter than writing them, erases them and says so; shown_ takes them
// unless `keep`.
bool Renderer::EraseRestOfRow(std::string& out, int row, int column, const Glyph* have_row,
                              bool keep) {
  if (column >= grid_columns_ || grid_columns_ != term_columns_) return false;
  const size_t row_start = static_cast<size_t>(row * grid_columns_);
  const Glyph& first = target_[row_start + static_cast<size_t>(column)];
  const Glyph blank{' ', kAny, first.bg, false};
  if (!bce_ && first.bg != kDefaultColour) return false;
  const Glyph scrolled_in{' ', kAny, kDefaultColour, false};
  int differing = 0;
  for (int c = column; c < grid_columns_; ++c) {
    const Glyph& g = target_[row_start + static_cast<size_t>(c)];
    if (!ShowsBlank(g.ch) || g.inverse || g.bg != first.bg) return false;
    if (!(g == (have_row != nullptr ? have_row[c] : scrolled_in))) ++differing;
  }
  const std::string pen = PenChange(pen_, blank);
  if (static_cast<size_t>(differing) <= pen.size() + 3) return false;
  out += pen;
  pen_ = PenFor(pen_, blank);
  out += "\x1b[K";
  if (!keep) {
    std::copy(
        target_.begin() + static_cast<std::ptrdiff_t>(row_start + static_cast<size_t>(column)),
        target_.begin() +
            static_cast<std::ptrdiff_t>(row_start + static_cast<size_t>(grid_columns_)),
        shown_.begin() + static_cast<std::ptrdiff_t>(row_start + static_cast<size_t>(column)));
  }
  return true;
}

std::string Renderer::Leave() {
  return LeaveBelow(LastRow());
}

std::string Renderer::LeaveBelow(int rows) {
  if (!painted_) return {};
  painted_ = false;
  rows = std::clamp(rows, 0, LastRow());
  std::string out = "\x1b[m\x1b[?25h\x1b[";
  if (rows == 0) return out + "H";
  AppendNumber(out, rows);
  out += "H\r\n";
  return out;
}

std::string Renderer::Clear() {
  if (!painted_) return {};
  painted_ = false;
  return "\x1b[m\x1b[?25h\x1b[H\x1b[2J";
}

}  // namespace platform::linux_os
