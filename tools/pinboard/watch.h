// pinboard watch: a live board of the simulated port in the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/console.h"
#include "platform/linux/port/sim_port.h"
#include "platform/platform.h"

// Runs the board on `port` until the user leaves it; gives the exit status.
// `address_text` is the port's four hex digits, as the programs show them.
int PinboardWatch(platform::linux_os::SimPort& port, const std::string& address_text);

namespace pinboard {

// What the board shows and what its keys and clicks do, apart from any
// terminal: it draws on a console and acts on the port.
//
//   row  3-9   the eight output pins 9 ... 2 as LEDs, lit while high
//   row 11-17  the eight input pins 17 ... 10 as switches, with the level each reads
//   row 19     the float option; row 20 the registers and counters; 22-23 the keys
class WatchBoard {
 public:
  WatchBoard(platform::linux_os::SimPort& port, std::string address_text,
             platform::Console& console);

  // Draws the whole board from the port's state as it stands.
  void Draw();
  // A plain key: 0-7 ground or open pin 10-17, f the float option, r reset,
  // q, Q or ESC close the board. Other keys do nothing.
  void Key(uint8_t ch);
  // A click on a cell (1-based): a switch grounds or opens its pin, the float
  // line toggles the float option.
  void Click(int column, int row);
  bool Closed() const { return closed_; }

  // The first column of the LED or switch of bit `bit` (7 leftmost).
  static int ItemColumn(int bit) { return 14 + 8 * (7 - bit); }
  static constexpr int kItemWidth = 6;
  static constexpr int kLedRow = 6;      // two rows
  static constexpr int kSwitchRow = 14;  // two rows
  static constexpr int kFloatRow = 19;

 private:
  void Toggle(int bit);
  void Text(int column, int row, int fg, int bg, const std::string& text);

  platform::linux_os::SimPort& port_;
  std::string address_text_;
  platform::Console& console_;
  bool closed_ = false;
};

// Runs the board until it is closed: keys as they come, a redraw whenever the
// port changes (looked at every 2 ms) and every 100 ms for the counters. The
// console is presented at every wait; the text mode is restored at the end.
void RunWatchBoard(WatchBoard& board, platform::linux_os::SimPort& port, platform::Console& console,
                   platform::Keyboard& keyboard, platform::Clock& clock);

}  // namespace pinboard
