// The text console: a model of the PC's 80 by 25 text screen, and the console
// operations the programs call on it. A program is in line form until its
// first full-screen operation (ClearScreen, MoveCursor, SetForeground,
// SetBackground): until then its text goes to the terminal's normal flow;
// afterwards the model is the truth of the screen and the sink shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;
// The colour value of the terminal's own foreground or background.
inline constexpr uint8_t kDefaultColour = 0xFF;

struct Cell {
  uint8_t ch = ' ';  // code page 437
  uint8_t fg = kDefaultColour;
  uint8_t bg = kDefaultColour;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The screen's cells and cursor, with the DOS console's rules. No I/O.
class Screen {
 public:
  Screen();

  // Puts the characters at the cursor in the colours in force and moves the
  // cursor behind them, wrapping at column 80 and scrolling from the bottom row.
  void Write(std::string_view cp437);
  // Cursor to column 1 of the next row; scrolls only from the bottom row. Erases nothing.
  void EndLine();
  // Blanks in the colours in force, cursor to (1, 1).
  void ClearScreen();
  // 1-based; ignored outside the screen.
  void MoveCursor(int column, int row);
  void SetForeground(int colour) { fg_ = static_cast<uint8_t>(colour & 15); }
  void SetBackground(int colour) { bg_ = static_cast<uint8_t>(colour & 7); }
  // The colours in force at start-up, the screen cleared, cursor to (1, 1).
  void Reset();

  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  uint8_t Foreground() const { return fg_; }
  uint8_t Background() const { return bg_; }
  // 1-based.
  const Cell& At(int column, int row) const { return cells_[Index(column, row)]; }
  // Counts line feeds at the bottom row since construction, so that a sink can
  // scroll the terminal instead of repainting.
  uint64_t Scrolls() const { return scrolls_; }
  // Grows at every change of a cell or of the cursor, so that a sink can tell
  // that nothing changed since it last showed the screen.
  uint64_t Generation() const { return generation_; }
  // The generation of the last change to a cell of `row` (1-based): written,
  // cleared, or moved by a scroll; so that a sink redoes only those rows.
  uint64_t RowChanged(int row) const { return row_changed_[static_cast<size_t>(row - 1)]; }
  // This screen's own number, none other's: a copy has a new one, so that a
  // sink never takes it for the screen whose generations it knows.
  uint64_t Id() const { return id_.value; }

 private:
  static int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }
  void LineFeed();
  void AllRowsChanged() { row_changed_.fill(generation_); }

  struct Identity {
    Identity() : value(Next()) {}
    Identity(const Identity&) : value(Next()) {}
    Identity& operator=(const Identity&) {
      value = Next();
      return *this;
    }
    static uint64_t Next();
    uint64_t value;
  };

  // Ahead of the cells: a pass that presents an unchanged screen reads the
  // count alone, in the cache line the console's own fields share.
  uint64_t generation_ = 0;
  uint64_t scrolls_ = 0;
  int column_ = 1;
  int row_ = 1;
  uint8_t fg_ = kDefaultColour;
  uint8_t bg_ = kDefaultColour;
  Identity id_;
  std::array<uint64_t, kRows> row_changed_{};
  std::array<Cell, kColumns * kRows> cells_;
};

// Where the console's output goes: the terminal on Linux, a recorder in tests.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Line form: text (code page 437) and line ends ("\n") in the normal flow.
  virtual void Stream(std::string_view cp437) = 0;
  // Line form: sends what Stream buffered. Called at the same moments as Present.
  virtual void Flush() = 0;
  // Full-screen form: the screen's state is to be shown. Called when the
  // program stops to wait, and at its end; sends only what changed.
  virtual void Present(const Screen& screen) = 0;
  // RestoreTextMode: the terminal's own colours and a cleared screen.
  virtual void Restore() = 0;
  // The program shows nothing more (a run-time error line follows): what it
  // showed stays, and the terminal's next line comes right below the first
  // `rows` rows of the screen, the last of which holds something.
  virtual void Close(int rows) = 0;
};

class Console {
 public:
  explicit Console(ConsoleSink& sink) : sink_(sink) {}

  void Write(std::string_view cp437);
  void EndLine();
  // Write, then EndLine.
  void WriteLine(std::string_view cp437) {
    Write(cp437);
    EndLine();
  }
  void ClearScreen();
  void MoveCursor(int column, int row);
  int CursorColumn() const { return screen_.CursorColumn(); }
  int CursorRow() const { return screen_.CursorRow(); }
  void SetForeground(int colour);
  void SetBackground(int colour);
  void RestoreTextMode();
  // Brings the sink up to date; the platform calls it before every wait.
  void Present();
  // Brings the sink up to date for the last time, the terminal's next line
  // right below the last row that holds something.
  void Close();

  bool FullScreen() const { return full_screen_; }
  const Screen& screen() const { return screen_; }

 private:
  void EnterFullScreen();

  // What Present reads comes first, together; the screen's 6,000 bytes of
  // cells last.
  ConsoleSink& sink_;
  bool full_screen_ = false;
  Screen screen_;
};

}  // namespace platform
