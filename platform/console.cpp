/*
 * Keeps the screen model and passes console operations on to it and to the sink. An operation that
 * changes cells or the cursor raises generation_ first, then stamps the rows it changed with that
 * number. Text also streams to the sink until the first full-screen operation; after that Present
 * hands over the model, until RestoreTextMode returns to line form.
 */
#include "platform/console.h"

#include <algorithm>
#include <atomic>

namespace platform {

uint64_t Screen::Identity::Next() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

Screen::Screen() {
  cells_.fill(Cell{});
}

void Screen::Write(std::string_view cp437) {
  ++generation_;
  for (char c : cp437) {
    // After column 80 is written the column stands at 81; the wrap comes with the next character
    // or at the end of the text.
    if (column_ > kColumns) {
      column_ = 1;
      LineFeed();
    }
    cells_[Index(column_, row_)] = Cell{static_cast<uint8_t>(c), fg_, bg_};
    row_changed_[static_cast<size_t>(row_ - 1)] = generation_;
    ++column_;
  }
  if (column_ > kColumns) {
    // The cursor wraps as soon as the last column is written, as on the PC.
    column_ = 1;
    LineFeed();
  }
}

void Screen::EndLine() {
  ++generation_;
  column_ = 1;
  LineFeed();
}

void Screen::LineFeed() {
  if (row_ < kRows) {
    ++row_;
    return;
  }
  // The ranges overlap, which std::copy allows here because the destination starts before the
  // source.
  std::copy(cells_.begin() + kColumns, cells_.end(), cells_.begin());
  std::fill(cells_.end() - kColumns, cells_.end(), Cell{' ', fg_, bg_});
  ++scrolls_;
  AllRowsChanged();
}

void Screen::ClearScreen() {
  ++generation_;
  cells_.fill(Cell{' ', fg_, bg_});
  AllRowsChanged();
  column_ = 1;
  row_ = 1;
}

void Screen::MoveCursor(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  ++generation_;
  column_ = column;
  row_ = row;
}

void Screen::Reset() {
  fg_ = kDefaultColour;
  bg_ = kDefaultColour;
  ClearScreen();
}

void Console::Write(std::string_view cp437) {
  screen_.Write(cp437);
  if (!full_screen_) sink_.Stream(cp437);
}

void Console::EndLine() {
  screen_.EndLine();
  if (!full_screen_) sink_.Stream("\n");
}

void Console::EnterFullScreen() {
  full_screen_ = true;
}

void Console::ClearScreen() {
  EnterFullScreen();
  screen_.ClearScreen();
}

void Console::MoveCursor(int column, int row) {
  EnterFullScreen();
  screen_.MoveCursor(column, row);
}

void Console::SetForeground(int colour) {
  EnterFullScreen();
  screen_.SetForeground(colour);
}

void Console::SetBackground(int colour) {
  EnterFullScreen();
  screen_.SetBackground(colour);
}

void Console::RestoreTextMode() {
  screen_.Reset();
  full_screen_ = false;
  sink_.Restore();
}

[[gnu::hot]] void Console::Present() {
  if (full_screen_) {
    sink_.Present(screen_);
  } else {
    sink_.Flush();
  }
}

void Console::Close() {
  Present();
  int rows = 0;
  if (full_screen_) {
    // A space on the default background shows nothing whatever its foreground, so fg is not
    // compared. Text on rows 3 and 10 gives 10; a blank screen, or line form, gives 0.
    const Cell blank{};
    for (int row = 1; row <= kRows; ++row) {
      for (int column = 1; column <= kColumns; ++column) {
        const Cell& cell = screen_.At(column, row);
        if (cell.ch != blank.ch || cell.bg != blank.bg) rows = row;
      }
    }
  }
  sink_.Close(rows);
}

}  // namespace platform
