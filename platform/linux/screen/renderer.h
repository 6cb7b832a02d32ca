// Turns the screen model into the bytes that show it on a terminal. Pure: it
// keeps the frame it last sent and what it knows of the terminal's cursor and
// colours, and touches no file, so tests and benchmarks count its bytes.
//
//   Renderer r(/*utf8=*/true);
//   r.Resize(80, 25);
//   write(fd, r.Frame(screen));  // the first frame paints everything
//   write(fd, r.Frame(screen));  // nothing changed: empty
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/console.h"

namespace platform::linux_os {

class Renderer {
 public:
  // The line shown on a terminal smaller than the screen.
  static constexpr std::string_view kTooSmall = "Terminal too small: 80x25 needed";

  // `bce`: the terminal erases in the pen's background colour (terminfo's
  // back_color_erase); else only blanks written show a colour.
  explicit Renderer(bool utf8, bool bce = false) : utf8_(utf8), bce_(bce) {}

  // The terminal's size in cells. A change repaints in full at the next frame.
  void Resize(int columns, int rows);
  // Forgets what the terminal shows: the next frame clears it and paints in full.
  void Invalidate() { painted_ = false; }

  // The bytes that bring the terminal from the last frame to `screen`: only the
  // cells that changed, with the cheapest cursor moves and colour changes
  // (and the terminal scrolled where the screen scrolled, when that is cheaper).
  // Empty when nothing changed. The first frame hides the cursor and clears
  // the terminal: in its own colours, or, on a terminal with bce, in the
  // background of most blanks where that sends less. A terminal smaller than 80 by 25 gets what
  // fits and kTooSmall on its last row, except that one of 80 by 24 shows
  // rows 1-24 alone while row 25 holds only blanks (their colours are lost);
  // nothing is written past its last column or row.
  std::string Frame(const Screen& screen);

  // Leaving the screen as it stands: colours reset, cursor visible, on the
  // line below the screen. Empty when no frame was sent.
  std::string Leave();
  // The same, the cursor on the line below the last of the screen's first
  // `rows` rows instead (a line that follows then comes right below what the
  // program wrote); at the top left when `rows` is 0.
  std::string LeaveBelow(int rows);
  // RestoreTextMode: the terminal's own colours, a cleared screen, the cursor
  // visible at the top left. Empty when no frame was sent.
  std::string Clear();

  bool Painted() const { return painted_; }
  // The terminal row below which a prompt goes after Leave (1-based).
  int LastRow() const { return grid_rows_ > 0 ? grid_rows_ : 1; }

  // A cell as the terminal shows it. kAny marks a colour that does not show
  // (the foreground of a blank).
  static constexpr uint8_t kAny = 0xFE;
  struct Glyph {
    uint8_t ch = ' ';
    uint8_t fg = kAny;
    uint8_t bg = kDefaultColour;
    bool inverse = false;
    friend bool operator==(const Glyph&, const Glyph&) = default;
  };

 private:
  struct Pen {
    bool known = false;
    uint8_t fg = kDefaultColour;
    uint8_t bg = kDefaultColour;
    bool inverse = false;
  };
  struct Cursor {
    bool known = false;
    bool pending_wrap = false;  // the last column was written; the column is uncertain
    int row = 0;                // 0-based
    int column = 0;
  };

  // A diff at least this long is tried as an erase and a fresh draw too.
  static constexpr size_t kTryRedrawBytes = 512;

  void BuildTarget(const Screen& screen);
  std::string Repaint(bool hide_cursor);
  std::string DiffOrRedraw();
  static constexpr uint32_t kAllRows = ~uint32_t{0};
  // Stops, longer than `limit`, once it is so; only with `keep`, as shown_
  // is then left as it was.
  std::string Diff(int scrolled = 0, bool keep = false, uint32_t rows = kAllRows,
                   size_t limit = std::string::npos);
  bool EraseRestOfRow(std::string& out, int row, int column, const Glyph* have_row, bool keep);
  std::string ScrollUp(int lines);
  std::string PenChange(const Pen& pen, const Glyph& g) const;
  static Pen PenFor(const Pen& pen, const Glyph& g);
  std::string Move(int row, int column) const;
  void Put(std::string& out, const Glyph& g);
  size_t GlyphBytes(const Glyph& g) const;

  bool painted_ = false;  // first: the one field a present with nothing new reads
  bool utf8_;
  bool bce_;
  int term_columns_ = kColumns;
  int term_rows_ = kRows;
  int grid_columns_ = 0;
  int grid_rows_ = 0;
  uint64_t scrolls_ = 0;      // the screen's count of scrolls at the last frame
  std::vector<Glyph> shown_;  // after every frame: the target
  std::vector<Glyph> target_;
  // What target_ was built from: the screen (0: none), its generation, and
  // the grid's notice row; the rows built again at the last frame (bit r).
  uint64_t built_screen_ = 0;
  uint64_t built_generation_ = 0;
  int built_notice_row_ = -1;
  uint32_t changed_rows_ = 0;
  Pen pen_;
  Cursor cursor_;
};

// The SGR parameter of a PC colour (0-15, kDefaultColour) as a foreground or background.
int SgrForeground(uint8_t colour);
int SgrBackground(uint8_t colour);

}  // namespace platform::linux_os
