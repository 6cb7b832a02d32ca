#include "platform/linux/screen/renderer.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <array>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/terminfo.h"

namespace {

using platform::kColumns;
using platform::kDefaultColour;
using platform::kRows;
using platform::Screen;
using platform::linux_os::Cp437ToAscii;
using platform::linux_os::Cp437ToUtf8;
using platform::linux_os::Renderer;
using platform::linux_os::TermHasBce;

// A terminal emulator that the renderer's bytes are fed into.
class Vterm {
 public:
  Vterm(int columns, int rows) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Vterm() { vterm_free(vt_); }
  Vterm(const Vterm&) = delete;
  Vterm& operator=(const Vterm&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  struct Seen {
    char32_t ch;
    int fg;  // ANSI index 0-15, -1 for the terminal's own colour
    int bg;
    bool reverse;
  };
  // 1-based.
  Seen At(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    auto index = [](const VTermColor& c, bool fg) {
      if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
      if (VTERM_COLOR_IS_INDEXED(&c)) return static_cast<int>(c.indexed.idx);
      return -2;  // an RGB colour: never sent
    };
    return Seen{cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]),
                index(cell.fg, true), index(cell.bg, false), cell.attrs.reverse != 0};
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// Counts the erases (ED, EL, ECH, the new lines of a scroll) that libvterm's
// state carries out while the pen has a background colour. libvterm erases
// in the pen's colour whatever the terminal, so a terminal without bce
// (GNU screen, tmux) would show these cells differently.
class EraseWatch {
 public:
  EraseWatch(int columns, int rows) : vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    state_ = vterm_obtain_state(vt_);
    static const VTermStateCallbacks callbacks = [] {
      VTermStateCallbacks c{};
      c.erase = &EraseWatch::OnErase;
      return c;
    }();
    vterm_state_set_callbacks(state_, &callbacks, this);
    vterm_state_reset(state_, 1);
  }
  ~EraseWatch() { vterm_free(vt_); }
  EraseWatch(const EraseWatch&) = delete;
  EraseWatch& operator=(const EraseWatch&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  int coloured() const { return coloured_; }

 private:
  static int OnErase(VTermRect, int, void* user) {
    auto* self = static_cast<EraseWatch*>(user);
    VTermValue bg{};
    vterm_state_get_penattr(self->state_, VTERM_ATTR_BACKGROUND, &bg);
    if (!VTERM_COLOR_IS_DEFAULT_BG(&bg.color)) ++self->coloured_;
    return 1;
  }

  VTerm* vt_;
  VTermState* state_;
  int coloured_ = 0;
};

char32_t CodePoint(std::string_view utf8) {
  const auto b = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

int AnsiIndex(uint8_t pc) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (pc == kDefaultColour) return -1;
  return pc < 8 ? kAnsi[pc] : 8 + kAnsi[pc - 8];
}

// Every code page 437 character's glyph and ASCII stand-in, pinned in
// tests/fixtures/cp437.tsv (so that the expected characters never come from
// the code under test).
struct Pinned {
  char32_t glyph = 0;
  char ascii = 0;
};
const std::array<Pinned, 256>& PinnedCodes() {
  static const std::array<Pinned, 256> pinned = [] {
    std::array<Pinned, 256> p{};
    std::ifstream in(std::string(KIT_SOURCE_DIR) + "/tests/fixtures/cp437.tsv");
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
      if (fields.size() != 4 || fields[1].rfind("U+", 0) != 0 || fields[3].size() != 1) continue;
      const int code = std::stoi(fields[0]);
      if (code < 0 || code > 255) continue;
      p[static_cast<size_t>(code)] = {
          static_cast<char32_t>(std::stoul(fields[1].substr(2), nullptr, 16)), fields[3][0]};
    }
    return p;
  }();
  return pinned;
}
const std::array<char32_t, 256>& PinnedGlyphs() {
  static const std::array<char32_t, 256> glyphs = [] {
    std::array<char32_t, 256> g{};
    for (size_t i = 0; i < g.size(); ++i) g[i] = PinnedCodes()[i].glyph;
    return g;
  }();
  return glyphs;
}

// The terminal shows the model's cells in the region: characters, and the
// colours that show (a blank has no visible foreground). A full block stands
// on its cell's background too, which shows between its rows in some fonts.
::testing::AssertionResult Shows(const Vterm& vt, const Screen& s, int columns = kColumns,
                                 int rows = kRows, bool utf8 = true) {
  int wrong = 0;
  std::string report;
  for (int r = 1; r <= rows; ++r) {
    for (int c = 1; c <= columns; ++c) {
      const platform::Cell& want = s.At(c, r);
      const Vterm::Seen seen = vt.At(c, r);
      const char32_t ch =
          utf8 ? PinnedGlyphs()[want.ch] : static_cast<char32_t>(PinnedCodes()[want.ch].ascii);
      const bool blank = want.ch == ' ' || want.ch == 0 || want.ch == 255;
      const bool ok = seen.ch == ch && (blank || seen.fg == AnsiIndex(want.fg)) &&
                      seen.bg == AnsiIndex(want.bg) && !seen.reverse;
      if (!ok && ++wrong <= 5) {
        report += " (" + std::to_string(c) + "," + std::to_string(r) + "): want U+" +
                  std::to_string(ch) + " fg " + std::to_string(AnsiIndex(want.fg)) + " bg " +
                  std::to_string(AnsiIndex(want.bg)) + ", shows U+" + std::to_string(seen.ch) +
                  " fg " + std::to_string(seen.fg) + " bg " + std::to_string(seen.bg);
      }
    }
  }
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " cells differ:" << report;
}

// A screen in the shape of the monitor: text rows, sixteen panels of full
// blocks with labels, a title row near the bottom.
void DrawPanels(Screen& s, uint8_t outputs, uint8_t inputs, bool pins) {
  s.MoveCursor(2, 24);
  s.Write("Panel board  v1.0  ------------------------------------------   Address = X0378");
  s.MoveCursor(1, 1);
  s.Write("A header line of seventy-eight characters, written once at the top of it all.");
  s.EndLine();
  s.EndLine();
  for (int i = 0; i < 4; ++i) {
    s.Write("   legend line with some keys       \"K\" DOES A THING    ");
    s.EndLine();
  }
  s.EndLine();
  s.Write("O U T P U T S ");
  s.EndLine();
  for (int section = 0; section < 2; ++section) {
    const uint8_t bits = section == 0 ? outputs : inputs;
    const int top = section == 0 ? 9 : 16;
    for (int i = 1; i <= 8; ++i) {
      const bool on = (bits & (0x80 >> (i - 1))) != 0;
      const int column = 10 * i - 9;
      for (int row = top; row < top + 5; ++row) {
        s.MoveCursor(column, row);
        for (int k = 0; k < 8; ++k) {
          s.SetForeground(on ? 12 : 8);
          s.Write("\xdb");
          s.SetForeground(14);
        }
      }
      s.SetBackground(on ? 12 : 8);
      s.MoveCursor(column, top);
      s.Write(std::string(1, static_cast<char>('0' + 8 - i)));
      s.MoveCursor(column, top + 4);
      if (pins) s.Write("Pin " + std::to_string(section == 0 ? 10 - i : 18 - i));
      s.SetBackground(1);
    }
  }
  s.MoveCursor(1, 21);
  s.Write(pins ? "      (NOTE: pins 18 to 25 are ground)"
               : "                                      ");
  s.MoveCursor(1, 22);
}

Screen MonitorScreen(uint8_t outputs, uint8_t inputs, bool pins) {
  Screen s;
  s.SetBackground(1);
  s.SetForeground(14);
  s.ClearScreen();
  DrawPanels(s, outputs, inputs, pins);
  return s;
}

TEST(Renderer, FullScreenThenAPanelChangeThenAMessage) {
  Renderer r(true);
  Vterm vt(80, 25);
  Screen s = MonitorScreen(0x00, 0x80, false);
  const std::string first = r.Frame(s);
  vt.Feed(first);
  EXPECT_TRUE(Shows(vt, s));
  Renderer ascii(false);
  Vterm ascii_vt(80, 25);
  ascii_vt.Feed(ascii.Frame(s));
  EXPECT_TRUE(Shows(ascii_vt, s, 80, 25, false)) << "the stand-in for a block shows its background";
  EXPECT_EQ(r.Frame(s), "") << "a redraw that changes nothing sends nothing";

  // Cells the change does not touch are left alone: marks put on the
  // terminal behind the renderer's back survive the next frame.
  vt.Feed(
      "\x1b"
      "7\x1b[2;40HQ\x1b[23;60HQ\x1b[18;45HQ\x1b"
      "8");
  DrawPanels(s, 0x81, 0x80, false);
  const std::string change = r.Frame(s);
  vt.Feed(change);
  EXPECT_EQ(vt.At(40, 2).ch, U'Q');
  EXPECT_EQ(vt.At(60, 23).ch, U'Q');
  EXPECT_EQ(vt.At(45, 18).ch, U'Q');
  vt.Feed(
      "\x1b"
      "7\x1b[93;44m\x1b[2;40H \x1b[23;60H \x1b[90m\x1b[18;45H\xe2\x96\x88\x1b"
      "8");
  EXPECT_TRUE(Shows(vt, s));
  EXPECT_LT(change.size(), first.size() / 10) << "two panels of 40 blocks changed";

  s.MoveCursor(1, 22);
  s.Write("Turned ON  Bit 7");
  s.EndLine();
  DrawPanels(s, 0x81, 0x80, false);
  const std::string message = r.Frame(s);
  vt.Feed(message);
  EXPECT_TRUE(Shows(vt, s));
  EXPECT_LE(message.size(), 16u + 5u + 8u) << "the text, one move, at most one colour change";

  // Pin labels on, then off again: the blocks come back under them.
  DrawPanels(s, 0x81, 0x80, true);
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s));
  DrawPanels(s, 0x81, 0x80, false);
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s));
}

// The monitor's first frame as the program presents it (the blank blue
// screen, then the panels) on the terminfo entries of three terminals.
TEST(Renderer, FirstMonitorFrameFollowsTheTerminalsBce) {
  struct Case {
    const char* term;
    bool bce;
  };
  const Case cases[] = {{"xterm-256color", true}, {"tmux-256color", false}, {"screen", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(TermHasBce(c.term), c.bce) << c.term;
    Renderer r(true, c.bce);
    Vterm vt(80, 25);
    EraseWatch erases(80, 25);
    Screen s;
    s.SetBackground(1);
    s.SetForeground(14);
    s.ClearScreen();
    const std::string blank = r.Frame(s);
    vt.Feed(blank);
    erases.Feed(blank);
    EXPECT_TRUE(Shows(vt, s)) << c.term;
    DrawPanels(s, 0x00, 0x80, false);
    const std::string panels = r.Frame(s);
    vt.Feed(panels);
    erases.Feed(panels);
    EXPECT_TRUE(Shows(vt, s)) << c.term;
    if (c.bce) {
      EXPECT_LT(blank.size(), 30u) << c.term << ": one erase in blue";
    } else {
      EXPECT_EQ(erases.coloured(), 0) << c.term;
      EXPECT_GT(blank.size(), 2000u) << c.term << ": the blanks written";
    }
  }
  EXPECT_FALSE(TermHasBce("no-such-terminal"));
  EXPECT_FALSE(TermHasBce(""));
}

// Without bce, no erase is ever sent in a colour: not at the first frame, a
// repaint, a scroll, nor on the way out. With it, the watch sees them.
TEST(Renderer, ErasesInAColourOnlyWhereTheTerminalHasBce) {
  for (bool bce : {false, true}) {
    for (int rows : {25, 30}) {
      Renderer r(true, bce);
      r.Resize(80, rows);
      EraseWatch erases(80, rows);
      Screen s = MonitorScreen(0x0F, 0x81, true);
      erases.Feed(r.Frame(s));
      s.ClearScreen();
      for (int i = 0; i < 30; ++i) {
        s.Write("Line " + std::to_string(i));
        s.EndLine();
        erases.Feed(r.Frame(s));
      }
      r.Invalidate();
      erases.Feed(r.Frame(s));
      erases.Feed(r.Clear());
      if (bce) {
        EXPECT_GT(erases.coloured(), 0) << rows << " rows";
      } else {
        EXPECT_EQ(erases.coloured(), 0) << rows << " rows";
      }
    }
  }
}

TEST(Renderer, HelpLikeScreenOfTwentyFourLinesAndBack) {
  Renderer r(true);
  Vterm vt(80, 25);
  Screen s = MonitorScreen(0x0F, 0x00, true);
  vt.Feed(r.Frame(s));
  s.ClearScreen();
  for (int i = 1; i <= 24; ++i) {
    if (i != 11)
      s.Write("Line " + std::to_string(i) + std::string(static_cast<size_t>(40 + i), '.') + "end");
    s.EndLine();
  }
  EXPECT_EQ(s.CursorRow(), 25);
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s));
  s.ClearScreen();
  DrawPanels(s, 0x0F, 0x00, true);
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s));
}

// Opening and leaving a help screen (most of the screen changes) may erase:
// the rest of a row that becomes blank (EL), or the whole screen and a fresh
// draw. In a colour only with bce, and never past the screen's own columns.
TEST(Renderer, OpeningAndLeavingAHelpScreenEraseOnlyWhatTheyMay) {
  for (const bool bce : {false, true}) {
    for (const int columns : {80, 100}) {
      SCOPED_TRACE(std::string(bce ? "bce, " : "no bce, ") + std::to_string(columns) + " columns");
      Renderer r(true, bce);
      r.Resize(columns, 25);
      Vterm vt(columns, 25);
      EraseWatch erases(columns, 25);
      auto feed = [&](const std::string& bytes) {
        vt.Feed(bytes);
        erases.Feed(bytes);
        return bytes;
      };
      Screen s = MonitorScreen(0x0F, 0x81, true);
      feed(r.Frame(s));
      if (columns > 80) feed("\x1b[5;90Hx");  // a mark beside the screen
      s.ClearScreen();
      for (int i = 1; i <= 24; ++i) {
        s.Write("Help line " + std::to_string(i) + std::string(static_cast<size_t>(3 * i), '.'));
        s.EndLine();
      }
      const std::string open = feed(r.Frame(s));
      EXPECT_TRUE(Shows(vt, s));
      s.ClearScreen();
      DrawPanels(s, 0x0F, 0x81, true);
      const std::string leave = feed(r.Frame(s));
      EXPECT_TRUE(Shows(vt, s));
      if (columns > 80) {
        EXPECT_EQ(vt.At(90, 5).ch, U'x') << "nothing erased beside the screen";
      }
      if (bce && columns == 80) {
        EXPECT_NE(open.find("\x1b[K"), std::string::npos) << "the ends of the rows erased";
        EXPECT_NE(leave.find("\x1b[2J"), std::string::npos) << "erased and drawn afresh";
      }
      if (!bce) {
        EXPECT_EQ(erases.coloured(), 0);
      }
    }
  }
}

TEST(Renderer, SmallerTerminalIsClippedAndSaysWhatItNeeds) {
  Renderer r(true);
  Screen s = MonitorScreen(0xFF, 0x0F, true);
  r.Resize(60, 20);
  const std::string small = r.Frame(s);
  Vterm vt(60, 20);
  vt.Feed(small);
  EXPECT_TRUE(Shows(vt, s, 60, 19));
  const std::string notice(Renderer::kTooSmall);
  for (int c = 1; c <= 60; ++c) {
    const char want =
        c <= static_cast<int>(notice.size()) ? notice[static_cast<size_t>(c - 1)] : ' ';
    EXPECT_EQ(vt.At(c, 20).ch, static_cast<char32_t>(want)) << "column " << c;
    EXPECT_TRUE(vt.At(c, 20).reverse);
  }
  // Fed to a larger emulator, nothing lands past the 60th column or 20th row.
  Vterm wide(100, 30);
  wide.Feed(small);
  for (int row = 1; row <= 30; ++row) {
    for (int c = 1; c <= 100; ++c) {
      if (row <= 20 && c <= 60) continue;
      ASSERT_EQ(wide.At(c, row).ch, U' ') << "(" << c << "," << row << ")";
    }
  }
  EXPECT_EQ(r.Frame(s), "");

  // Narrow but tall: the whole height is shown and the notice goes below it.
  r.Resize(70, 40);
  Vterm tall(70, 40);
  tall.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(tall, s, 70, 25));
  EXPECT_EQ(tall.At(1, 26).ch, U'T');

  // Back to full size: painted in full.
  r.Resize(80, 25);
  vt.Feed("");
  Vterm full(80, 25);
  full.Feed(small);
  full.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(full, s));
}

// 80 by 24, most emulators' default: the screens leave row 25 blank, so all
// 24 rows show and no notice; only something on row 25 brings the notice
// back, on row 24, and it goes again with it. One column fewer is too small.
TEST(Renderer, EightyByTwentyFourShowsEveryRowWhileRowTwentyFiveIsBlank) {
  Renderer r(true);
  r.Resize(80, 24);
  Screen s = MonitorScreen(0xA5, 0x0F, true);
  Vterm vt(80, 24);
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s, 80, 24));

  s.MoveCursor(1, 25);
  s.Write("a line on row 25");
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s, 80, 23));
  const std::string notice(Renderer::kTooSmall);
  EXPECT_EQ(vt.At(1, 24).ch, static_cast<char32_t>(notice[0]));
  EXPECT_TRUE(vt.At(1, 24).reverse);

  s.MoveCursor(1, 25);
  s.Write(std::string(16, ' '));
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s, 80, 24)) << "row 24 shown again once row 25 is blank";

  r.Resize(79, 24);
  Vterm narrow(79, 24);
  narrow.Feed(r.Frame(s));
  EXPECT_EQ(narrow.At(1, 24).ch, static_cast<char32_t>(notice[0]));
}

TEST(Renderer, EveryCharacterAndColour) {
  Screen s;
  for (int ch = 0; ch < 256; ++ch) s.Write(std::string(1, static_cast<char>(ch)));
  for (int bg = 0; bg < 8; ++bg) {
    s.MoveCursor(1, 6 + bg);
    for (int fg = 0; fg < 16; ++fg) {
      s.SetForeground(fg);
      s.SetBackground(bg);
      s.Write("X");
    }
  }
  for (bool utf8 : {true, false}) {
    Renderer r(utf8);
    Vterm vt(80, 25);
    const std::string bytes = r.Frame(s);
    vt.Feed(bytes);
    EXPECT_TRUE(Shows(vt, s, 80, 25, utf8)) << (utf8 ? "UTF-8" : "ASCII");
    if (!utf8) {
      for (char c : bytes) ASSERT_LT(static_cast<uint8_t>(c), 0x80) << "ASCII only";
    }
  }
  EXPECT_EQ(Cp437ToUtf8(219), "\xe2\x96\x88");
}

TEST(Renderer, PcColoursToSgr) {
  using platform::linux_os::SgrBackground;
  using platform::linux_os::SgrForeground;
  // PC order: black blue green cyan red magenta brown grey, then the bright ones.
  const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(SgrForeground(static_cast<uint8_t>(c)), fg[c]) << c;
  const int bg[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(SgrBackground(static_cast<uint8_t>(c)), bg[c]) << c;
  EXPECT_EQ(SgrForeground(kDefaultColour), 39);
  EXPECT_EQ(SgrBackground(kDefaultColour), 49);
}

// The exact bytes of small changes: the cheapest move, colours only where they change.
TEST(Renderer, CheapestMovesAndColourChanges) {
  Renderer r(true);
  Screen s;
  EXPECT_EQ(r.Frame(s), "\x1b[?25l\x1b[m\x1b[H\x1b[2J") << "a blank screen needs only the clear";

  struct Step {
    const char* what;
    std::function<void(Screen&)> change;
    std::string bytes;
  };
  const Step steps[] = {
      {"two cells with an unchanged blank between: the blank is rewritten",
       [](Screen& x) {
         x.MoveCursor(1, 1);
         x.Write("a");
         x.MoveCursor(3, 1);
         x.Write("c");
       },
       "a c"},
      {"start of the next row", [](Screen& x) { x.MoveCursor(1, 2), x.Write("b"); }, "\r\nb"},
      {"far away", [](Screen& x) { x.MoveCursor(40, 12), x.Write("z"); }, "\x1b[12;40Hz"},
      {"back one column on the same row", [](Screen& x) { x.MoveCursor(40, 12), x.Write("zy"); },
       "y"},
      {"colours set once for a run, changed where they change",
       [](Screen& x) {
         x.MoveCursor(1, 5);
         x.SetForeground(14);
         x.SetBackground(1);
         x.Write("ab");
         x.SetForeground(12);
         x.Write("c");
       },
       "\x1b[5H\x1b[93;44mab\x1b[91mc"},
      {"a blank needs no foreground", [](Screen& x) { x.MoveCursor(4, 5), x.Write(" "); }, " "},
      {"the last column, then the next row", [](Screen& x) { x.MoveCursor(80, 6), x.Write("e"); },
       "\x1b[6;80He"},
      {"after the last column only a carriage return is trusted",
       [](Screen& x) { x.MoveCursor(1, 7), x.Write("f"); }, "\r\nf"},
  };
  for (const Step& step : steps) {
    step.change(s);
    std::string got = r.Frame(s);
    EXPECT_EQ(got, step.bytes) << step.what;
  }
}

TEST(Renderer, LeavingAndClearing) {
  Renderer r(true);
  EXPECT_EQ(r.Leave(), "") << "nothing sent, nothing to undo";
  Screen s = MonitorScreen(0, 0, false);
  r.Frame(s);
  EXPECT_EQ(r.Leave(), "\x1b[m\x1b[?25h\x1b[25H\r\n");
  EXPECT_NE(r.Frame(s).find("\x1b[2J"), std::string::npos) << "painted in full after leaving";
  EXPECT_EQ(r.Clear(), "\x1b[m\x1b[?25h\x1b[H\x1b[2J");
  EXPECT_EQ(r.Clear(), "");
  // Below the rows in use (a run-time error line follows), within the grid.
  r.Frame(s);
  EXPECT_EQ(r.LeaveBelow(2), "\x1b[m\x1b[?25h\x1b[2H\r\n");
  r.Frame(s);
  EXPECT_EQ(r.LeaveBelow(0), "\x1b[m\x1b[?25h\x1b[H") << "a blank screen: its top left";
  r.Resize(80, 10);
  r.Frame(s);
  EXPECT_EQ(r.LeaveBelow(25), "\x1b[m\x1b[?25h\x1b[10H\r\n") << "never below the terminal";
}

// Lines written on the bottom row scroll the screen; the terminal is scrolled
// too, within the screen's rows where it is taller.
TEST(Renderer, ScrollingLines) {
  for (int rows : {25, 30}) {
    Renderer r(true);
    r.Resize(80, rows);
    Vterm vt(80, rows);
    Screen s;
    s.SetBackground(1);
    s.SetForeground(14);
    s.ClearScreen();
    int line = 0;
    auto write_lines = [&](int n) {
      for (int i = 0; i < n; ++i) {
        ++line;
        s.Write("Line " + std::string(40, static_cast<char>('a' + line % 26)));
        s.EndLine();
      }
    };
    write_lines(24);
    vt.Feed(r.Frame(s));
    EXPECT_TRUE(Shows(vt, s)) << rows << " rows";
    write_lines(3);
    const std::string bytes = r.Frame(s);
    vt.Feed(bytes);
    EXPECT_TRUE(Shows(vt, s)) << rows << " rows";
    EXPECT_LT(bytes.size(), 24u * 40u) << "three new lines, not 24 rewritten";
    for (int row = 26; row <= rows; ++row) EXPECT_EQ(vt.At(1, row).ch, U' ') << "below the screen";
    write_lines(30);
    vt.Feed(r.Frame(s));
    EXPECT_TRUE(Shows(vt, s)) << "scrolled further than the screen is high";
  }
}

// After a scroll the frame sends the shorter of a scroll of the terminal and
// a diff without one, and the terminal shows the screen either way: a line
// of a program's log under its title scrolls (the diff would rewrite every
// row that moved); a scroll through rows all alike is a diff of the one row
// that differs (the header's last trace), and no scroll is sent.
TEST(Renderer, AfterAScrollTheShorterWayIsSent) {
  const struct {
    const char* what;
    std::vector<std::string> before;  // shown by the first frame
    std::string added;                // then one line at the bottom
    bool scrolls;
    size_t most_bytes;
  } cases[] = {
      {"a log under a title", {"Title of the program", "", "line 1", "line 2"}, "line 3", true, 16},
      {"rows all alike", std::vector<std::string>(30, "the same line"), "the same line", false, 4},
  };
  for (const auto& c : cases) {
    Renderer r(true);
    r.Resize(80, 25);
    Vterm vt(80, 25);
    Screen s;
    s.ClearScreen();
    s.MoveCursor(1, 25);
    for (const std::string& line : c.before) {
      s.EndLine();
      s.Write(line);
    }
    vt.Feed(r.Frame(s));
    s.EndLine();
    s.Write(c.added);
    const std::string bytes = r.Frame(s);
    vt.Feed(bytes);
    EXPECT_TRUE(Shows(vt, s)) << c.what;
    EXPECT_EQ(bytes.find('\n') != std::string::npos, c.scrolls) << c.what << ": " << bytes;
    EXPECT_LE(bytes.size(), c.added.size() + c.most_bytes) << c.what;
  }
}

// A frame builds again only the rows that changed since the last one: every
// way a cell changes is drawn by the next frame, and a copy of the screen or
// another screen is never taken for the one the frame knows.
TEST(Renderer, EveryWayACellChangesIsDrawnByTheNextFrame) {
  const struct {
    const char* what;
    void (*change)(Screen& s);
  } changes[] = {
      {"a write in one row", [](Screen& s) { s.Write("xyz"); }},
      {"a write wrapping into the next row",
       [](Screen& s) {
         s.MoveCursor(78, 4);
         s.Write("wrapped");
       }},
      {"a write past the bottom row's end scrolls",
       [](Screen& s) {
         s.MoveCursor(75, 25);
         s.Write("scrolled");
       }},
      {"a line end on the bottom row scrolls",
       [](Screen& s) {
         s.MoveCursor(1, 25);
         s.EndLine();
       }},
      {"a clear in another colour",
       [](Screen& s) {
         s.SetBackground(4);
         s.ClearScreen();
       }},
      {"a reset", [](Screen& s) { s.Reset(); }},
      {"a colour change, then a write over the same text",
       [](Screen& s) {
         s.MoveCursor(1, 2);
         s.SetForeground(12);
         s.Write("row 2");
       }},
  };
  for (const auto& change : changes) {
    for (int rows : {25, 30}) {  // 30: the screen's rows scroll in a region
      Renderer r(true);
      r.Resize(80, rows);
      Vterm vt(80, rows);
      Screen s;
      s.SetBackground(1);
      s.ClearScreen();
      for (int row = 1; row <= 5; ++row) {
        s.MoveCursor(1, row);
        s.Write("row " + std::to_string(row));
      }
      vt.Feed(r.Frame(s));
      change.change(s);
      vt.Feed(r.Frame(s));
      EXPECT_TRUE(Shows(vt, s)) << change.what << ", " << rows << " rows";
    }
  }

  Renderer r(true);
  r.Resize(80, 25);
  Vterm vt(80, 25);
  Screen s;
  s.Write("first");
  vt.Feed(r.Frame(s));
  Screen copy = s;
  copy.MoveCursor(1, 3);
  copy.Write("only in the copy");
  vt.Feed(r.Frame(copy));
  EXPECT_TRUE(Shows(vt, copy)) << "a copy";
  s.MoveCursor(1, 7);
  s.Write("only in the first");  // as many changes as the copy had
  s.MoveCursor(1, 1);
  vt.Feed(r.Frame(s));
  EXPECT_TRUE(Shows(vt, s)) << "back to the first";
  Screen other;
  other.Write("other");
  vt.Feed(r.Frame(other));
  EXPECT_TRUE(Shows(vt, other)) << "another screen";
}

TEST(Cp437, EveryCodeHasItsPinnedGlyph) {
  using platform::linux_os::Cp437ToUnicode;
  using platform::linux_os::UnicodeToCp437;
  for (int code = 0; code < 256; ++code) {
    const char32_t pinned = PinnedGlyphs()[static_cast<size_t>(code)];
    ASSERT_NE(pinned, 0u) << "code " << code << " missing from tests/fixtures/cp437.tsv";
    const auto ch = static_cast<uint8_t>(code);
    EXPECT_EQ(static_cast<uint32_t>(Cp437ToUnicode(ch)), static_cast<uint32_t>(pinned))
        << "code " << code;
    EXPECT_EQ(static_cast<uint32_t>(CodePoint(Cp437ToUtf8(ch))), static_cast<uint32_t>(pinned))
        << "code " << code;
    // Typed, a glyph comes back as its code; the controls' glyphs are only shown
    // (a control comes in as itself), and the blanks 0, 32 and 255 are 32.
    if (code > 32 && code < 255 && code != 127) {
      EXPECT_EQ(UnicodeToCp437(pinned), code) << "code " << code;
    }
    const char ascii = PinnedCodes()[static_cast<size_t>(code)].ascii;
    ASSERT_NE(ascii, 0) << "code " << code << " has no stand-in in tests/fixtures/cp437.tsv";
    EXPECT_EQ(Cp437ToAscii(ch), ascii) << "code " << code;
  }
}

// What the user typed (a parameter, TOLVANE) as the PC holds it.
TEST(Cp437, TypedUtf8BecomesItsCodesOrAQuestionMark) {
  using platform::linux_os::Utf8ToCp437;
  struct Case {
    const char* what;
    std::string utf8;
    std::string cp437;
  };
  const Case cases[] = {
      {"ASCII as it stands", "LPT1 x", "LPT1 x"},
      {"a letter code page 437 holds", "lpt\xc3\xa9", "lpt\x82"},
      {"box drawing and a block", "\xe2\x95\x94\xe2\x96\x88", "\xc9\xdb"},
      {"the glyph of a control code is no character typed", "\xe2\x98\xba", "?"},
      {"no code: the euro sign, a check mark", "\xe2\x82\xac\xe2\x9c\x93", "??"},
      {"beyond the BMP",
       "\xf0\x9f\x98\x80"
       "a",
       "?a"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a?b"},
      {"a cut sequence", "a\xe2\x82", "a??"},
      {"an overlong form", "\xc0\xafx\xe0\x80\xaf", "??x???"},
      {"a surrogate", "\xed\xa0\x80", "???"},
      {"a byte no UTF-8 has", "\xff", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.what;
  std::string twenty_five;
  for (int i = 0; i < 25; ++i) twenty_five += "\xc3\xa9";
  EXPECT_EQ(Utf8ToCp437(twenty_five).substr(0, 20), std::string(20, '\x82'))
      << "a cut of 20 counts characters";
}

TEST(Cp437, LocaleDecidesTheEncoding) {
  using platform::linux_os::LocaleIsUtf8;
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {"", "", "C.utf8", true},
      {"C", "en_US.UTF-8", "en_US.UTF-8", false},  // LC_ALL wins
      {"", "de_DE.UTF-8", "C", true},              // then LC_CTYPE
      {nullptr, nullptr, nullptr, false},
      {"", "", "POSIX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }
}

}  // namespace
