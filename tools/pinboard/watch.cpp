/*
 * Draws the simulated port as a text board and turns keys and clicks into changes of that port.
 * PinboardWatch joins terminal, console, clock and board; RunWatchBoard then loops over waiting
 * keys, redraws and short pauses. Key and Click do not draw: they act on the port, and the loop
 * redraws once the port's change count differs from the one it last saw. The pin state thus lives
 * in the port alone, and the board itself remembers no more than its address text and whether it
 * was closed.
 */
#include "tools/pinboard/watch.h"

#include <unistd.h>

#include <iostream>

#include "platform/linux/clock.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/runtime.h"
#include "textconv/hex_util.h"

namespace pinboard {
namespace {

using platform::linux_os::SimPort;

constexpr int kBlack = 0, kBlue = 1, kGreen = 2, kLightGrey = 7, kDarkGrey = 8, kLightGreen = 10,
              kLightRed = 12, kYellow = 14, kWhite = 15;
// Single bytes of code page 437, one for a cell, so a string's length is also its width on the
// board.
constexpr char kBlock = '\xDB', kLowerHalf = '\xDC', kUpperHalf = '\xDF';
constexpr uint8_t kEsc = 27;

constexpr uint64_t kPollUs = 2000;
constexpr uint64_t kRefreshUs = 100000;

// Fills or cuts the text to exactly `width`. Draw does not clear the screen, so the blanks are
// what wipes the rest of a longer text drawn before.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// `number` behind `lead` blanks, in a field of the item's width. (Built by
// appending: g++ 12 at -O2 warns falsely on a literal + std::string here.)
std::string Label(int lead, int number) {
  // Label(2, 7) gives two blanks, the 7 and three blanks; Label(1, 17) gives one blank, 17 and
  // three blanks. Both are six wide.
  std::string text(static_cast<size_t>(lead), ' ');
  text += std::to_string(number);
  return Padded(text, WatchBoard::kItemWidth);
}

std::string Hex2(unsigned value) {
  return "0x" + WORD2hex(static_cast<uint16_t>(value)).substr(2);
}

}  // namespace

// Port and console are kept as references and must outlive the board.
WatchBoard::WatchBoard(SimPort& port, std::string address_text, platform::Console& console)
    : port_(port), address_text_(std::move(address_text)), console_(console) {}

void WatchBoard::Text(int column, int row, int fg, int bg, const std::string& text) {
  console_.MoveCursor(column, row);
  console_.SetForeground(fg);
  console_.SetBackground(bg);
  console_.Write(text);
}

void WatchBoard::Draw() {
  // Latch, pins and counters are fetched once for the whole picture, so the LEDs agree with the
  // number under them even if the port changes during the drawing.
  const uint8_t data = port_.Data();
  const platform::PinState pins = port_.Pins();
  const SimPort::Counters counts = port_.Count();

  console_.SetBackground(kBlack);
  console_.SetForeground(kLightGrey);
  // 64 cells and the 16 of the closing text fill the row's 80.
  Text(1, 1, kWhite, kBlue,
       Padded(" pinboard watch   simulated port " + address_text_, 64) + "q or ESC quits  ");

  Text(1, 3, kWhite, kBlack, Padded(" OUTPUTS   pins 2-9, the data latch", 80));
  Text(1, 5, kLightGrey, kBlack, "     pin");
  Text(1, 8, kLightGrey, kBlack, "     bit");
  Text(1, 9, kLightGrey, kBlack,
       Padded("    data = " + Hex2(data) + " " + Padded(std::to_string(data), 4) +
                  "    data writes " + std::to_string(counts.data_writes),
              80));
  for (int bit = 7; bit >= 0; --bit) {
    const int column = ItemColumn(bit);
    const bool high = (data >> bit) & 1;
    const int colour = high ? kLightRed : kDarkGrey;
    Text(column, 5, kLightGrey, kBlack, Label(2, bit + 2));
    Text(column, kLedRow, colour, kBlack,
         std::string{' ', kLowerHalf, kBlock, kBlock, kLowerHalf, ' '});
    Text(column, kLedRow + 1, colour, kBlack,
         std::string{' ', kUpperHalf, kBlock, kBlock, kUpperHalf, ' '});
    Text(column, 8, kLightGrey, kBlack, Label(2, bit));
  }

  Text(1, 11, kWhite, kBlack,
       Padded(" INPUTS    pins 10-17: a key 0-7 or a click grounds or opens a pin", 80));
  Text(1, 13, kLightGrey, kBlack, "     pin");
  Text(1, 14, kLightGrey, kBlack, "  switch");
  Text(1, 16, kLightGrey, kBlack, "     key");
  Text(1, 17, kLightGrey, kBlack, "   reads");
  uint8_t reads_on = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const int column = ItemColumn(bit);
    const bool grounded = (pins.grounded >> bit) & 1;
    const bool high = platform::PinHigh(pins, bit);
    // A low pin counts as an input bit that is on: with only bits 0 and 2 low, reads_on becomes
    // 0x05. PinHigh gets the whole pin state, float option included, so this value is kept apart
    // from `grounded`.
    if (!high) reads_on = static_cast<uint8_t>(reads_on | (1 << bit));
    Text(column, 13, kLightGrey, kBlack, Label(1, bit + 10));
    if (grounded) {
      Text(column, kSwitchRow, kBlack, kGreen, " GND  ");
      Text(column, kSwitchRow + 1, kLightGreen, kBlack, std::string(kItemWidth, kUpperHalf));
    } else {
      Text(column, kSwitchRow, kLightGrey, kBlack, " open ");
      Text(column, kSwitchRow + 1, kDarkGrey, kBlack, std::string(kItemWidth, kUpperHalf));
    }
    Text(column, 16, kYellow, kBlack, Label(2, bit));
    Text(column, 17, high ? kLightGrey : kYellow, kBlack, high ? " high " : " low  ");
  }
  Text(1, 18, kLightGrey, kBlack,
       Padded("    grounded = " + Hex2(pins.grounded) + "    a program reads input bits " +
                  Hex2(reads_on) + " (on while the pin is low)",
              80));

  Text(1, kFloatRow, kLightGrey, kBlack, "    float ");
  // Both texts are five cells wide, columns 11 to 15, so the one replaces the other fully and the
  // next text can start at 16.
  Text(11, kFloatRow, pins.floating ? kBlack : kLightGrey, pins.floating ? kYellow : kBlack,
       pins.floating ? " on  " : " off ");
  Text(16, kFloatRow, kLightGrey, kBlack,
       Padded("  (f) open pins 11 and 12 read low, as on many real ports", 65));
  Text(1, 20, kLightGrey, kBlack,
       Padded("    control = " + Hex2(port_.Control()) + "    control writes " +
                  std::to_string(counts.control_writes) + "    status reads " +
                  std::to_string(counts.status_reads),
              80));

  Text(
      1, 22, kWhite, kBlack,
      Padded("  0-7 ground or open pin 10-17    f float    r reset the port    q or ESC quit", 80));
  Text(1, 23, kDarkGrey, kBlack,
       Padded("  a click on a switch or on the float line works too", 80));
  console_.MoveCursor(1, 25);
}

// Looks at the port as it is now, not as last drawn, and passes a mask with one bit, so the other
// pins are not named in the change.
void WatchBoard::Toggle(int bit) {
  const uint8_t mask = static_cast<uint8_t>(1 << bit);
  if (port_.Pins().grounded & mask) {
    port_.ChangeGrounded(0, mask);
  } else {
    port_.ChangeGrounded(mask, 0);
  }
}

void WatchBoard::Key(uint8_t ch) {
  if (ch >= '0' && ch <= '7') {
    Toggle(ch - '0');
  } else if (ch == 'f' || ch == 'F') {
    port_.SetFloat(!port_.Pins().floating);
  } else if (ch == 'r' || ch == 'R') {
    port_.Reset();
  } else if (ch == 'q' || ch == 'Q' || ch == kEsc) {
    // Sets the flag and no more; RunWatchBoard leaves its loop at the next test.
    closed_ = true;
  }
}

void WatchBoard::Click(int column, int row) {
  // The float line answers over its whole width, whatever the column.
  if (row == kFloatRow) {
    port_.SetFloat(!port_.Pins().floating);
    return;
  }
  // The pin number, the key and the level shown count as part of a switch, not just its two rows.
  if (row < 13 || row > 17) return;
  for (int bit = 0; bit <= 7; ++bit) {
    // Items are 6 wide and 8 apart, so at most one matches: column 64 is in bit 1's item (62 to
    // 67), while 68 and 69 belong to none.
    if (column >= ItemColumn(bit) && column < ItemColumn(bit) + kItemWidth) Toggle(bit);
  }
}

[[gnu::hot]] void RunWatchBoard(WatchBoard& board, SimPort& port, platform::Console& console,
                                platform::Keyboard& keyboard, platform::Clock& clock) {
  console.SetBackground(kBlack);
  console.SetForeground(kLightGrey);
  console.ClearScreen();
  board.Draw();
  uint64_t seen = port.ChangeCount();
  uint64_t drawn_at = clock.NowUs();
  while (!board.Closed()) {
    // Waiting keys are used up before the port is looked at, so a burst of them costs one redraw
    // and not one for each key.
    if (keyboard.KeyWaiting()) {
      const uint8_t ch = keyboard.NextKey();
      // Extended keys (0, then a scan code) mean nothing here.
      if (ch == 0) {
        // Takes the scan code as well; left in the queue, it would reach Key as a plain character.
        keyboard.NextKey();
      } else {
        board.Key(ch);
      }
      continue;
    }
    // Taken before the drawing, so a change made while Draw runs still differs from `seen` in the
    // next round and gets its own redraw.
    const uint64_t changes = port.ChangeCount();
    if (changes != seen || clock.NowUs() - drawn_at >= kRefreshUs) {
      seen = changes;
      drawn_at = clock.NowUs();
      board.Draw();
      continue;
    }
    // 2000 / 1000 gives 2 ms; a kPollUs under 1000 would become a pause of 0.
    clock.PauseMs(static_cast<uint16_t>(kPollUs / 1000));
  }
  console.RestoreTextMode();
  console.Present();
}

}  // namespace pinboard

int PinboardWatch(platform::linux_os::SimPort& port, const std::string& address_text) {
  try {
    // Declared first and so destroyed last, after the console, clock and board built on it.
    std::unique_ptr<platform::linux_os::Terminal> terminal =
        platform::linux_os::MakeTerminal(STDIN_FILENO, STDOUT_FILENO);
    platform::Console console(terminal->sink());
    terminal->SetConsole(console);
    // The kit's own pauses: the board shown before each, and the keyboard
    // watched during each in the same wait.
    platform::linux_os::LinuxClock clock;
    clock.SetConsole(&console);
    clock.SetInputWatch(&terminal->keyboard());
    pinboard::WatchBoard board(port, address_text, console);
    terminal->EnableMouse([&board](int column, int row) { board.Click(column, row); });
    pinboard::RunWatchBoard(board, port, console, terminal->keyboard(), clock);
  } catch (const platform::RunTimeFailure& failure) {
    // Leaving the try block has already destroyed the terminal object, so the message is written
    // after the board's end. The failure's number becomes the exit status.
    std::cerr << "pinboard watch: " << platform::RunTimeErrorText(failure.number) << "\n";
    return failure.number;
  }
  return 0;
}
