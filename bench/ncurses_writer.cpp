// ncurses as the reference writer: the same cells drawn with add_wch, one
// refresh per frame, the bytes counted on the pseudo-terminal's master side.
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>

#include "bench/term_writers.h"
#include "platform/linux/terminal/cp437.h"

namespace bench {
namespace {

// Indexed by PC colour, where blue is 1 and red is 4; ncurses numbers them the other way round,
// blue 4 and red 1.
constexpr short kCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                              COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short CursesColour(uint8_t pc) {
  if (pc == platform::kDefaultColour) return -1;
  // Bit 3 selects the bright half, 8 higher: PC colour 12 is index 4, COLOR_RED (1), plus 8, so 9.
  return static_cast<short>(kCurses[pc & 7] + (pc & 8));
}

}  // namespace

NcursesWriter::NcursesWriter(const std::string& term) {
  std::setlocale(LC_ALL, "C.UTF-8");
  winsize ws{};
  ws.ws_col = platform::kColumns;
  ws.ws_row = platform::kRows;
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
  // The reader must run before newterm writes anything: with nobody emptying the master, a full
  // terminal buffer would block ncurses.
  reader_ = std::thread([this] {
    char buf[65536];
    while (!stop_) {
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n > 0) total_ += static_cast<size_t>(n);
    }
  });
  // Each stream owns a duplicate, so fclose on one leaves the other and slave_ open.
  FILE* out = fdopen(dup(slave_), "w");
  FILE* in = fdopen(dup(slave_), "r");
  out_ = out;
  in_ = in;
  SCREEN* s = newterm(term.c_str(), out, in);
  if (!s) return;
  screen_ = s;
  set_term(s);
  start_color();
  use_default_colors();
  // The kit's renderer hides the cursor; so does this.
  curs_set(0);
  leaveok(stdscr, TRUE);
  // ncurses's own start (smcup, clear) is not counted.
  refresh();
  fflush(out);
  Settle();
  counted_ = total_;
  // Set only when every step above succeeded; Frame returns 0 without it.
  ok_ = true;
}

NcursesWriter::~NcursesWriter() {
  // endwin still writes to the terminal, so the streams and the reader must outlast it. The reader
  // is joined before master_ is closed, since it polls that descriptor.
  if (screen_) {
    endwin();
    fflush(static_cast<FILE*>(out_));
    delscreen(static_cast<SCREEN*>(screen_));
  }
  if (out_) fclose(static_cast<FILE*>(out_));
  if (in_) fclose(static_cast<FILE*>(in_));
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

// Waits until the reader has taken everything ncurses wrote.
size_t NcursesWriter::Settle() {
  size_t last = total_;
  int quiet = 0;
  // Five quiet looks in a row, 2 ms apart, are asked for: an empty queue alone could mean that the
  // reader has taken bytes and not yet added them to total_.
  while (quiet < 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    int pending = 0;
    ioctl(master_, FIONREAD, &pending);
    const size_t now = total_;
    quiet = (now == last && pending == 0) ? quiet + 1 : 0;
    last = now;
  }
  return last;
}

short NcursesWriter::Pair(uint8_t fg, uint8_t bg) {
  // One slot for each fg and bg: 7 on 1 is slot 7 * 256 + 1 = 1793. A 0 marks a slot not yet used,
  // as ncurses keeps pair 0 for its default colours.
  short& pair = pairs_[static_cast<size_t>(fg) * 256 + bg];
  if (pair == 0) {
    pair = next_pair_++;
    init_pair(pair, CursesColour(fg), CursesColour(bg));
  }
  return pair;
}

size_t NcursesWriter::Frame(const platform::Screen& screen) {
  if (!ok_) return 0;
  for (int row = 1; row <= platform::kRows; ++row) {
    for (int column = 1; column <= platform::kColumns; ++column) {
      const platform::Cell& c = screen.At(column, row);
      wchar_t text[2] = {static_cast<wchar_t>(platform::linux_os::Cp437ToUnicode(c.ch)), 0};
      cchar_t cell;
      setcchar(&cell, text, A_NORMAL, Pair(c.fg, c.bg), nullptr);
      // Screen counts rows and columns from 1, ncurses from 0.
      mvadd_wch(row - 1, column - 1, &cell);
    }
  }
  refresh();
  fflush(static_cast<FILE*>(out_));
  const size_t now = Settle();
  const size_t bytes = now - counted_;
  counted_ = now;
  return bytes;
}

}  // namespace bench
