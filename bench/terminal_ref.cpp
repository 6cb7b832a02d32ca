// The memory reference: a C++ program that links only what the kit's
// terminal needs (the C++ runtime and terminfo's libtinfo), asks terminfo
// what the kit asks (bce), puts the terminal in raw mode, draws a screen of
// 80 by 25 coloured cells and waits for a signal. Any program that drives a
// terminal this way holds at least this much.
#include <curses.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
  int error = 0;
  const char* term = std::getenv("TERM");
  const bool bce = setupterm(term ? term : "xterm", STDOUT_FILENO, &error) == OK &&
                   tigetflag(const_cast<char*>("bce")) > 0;
  termios raw{};
  if (tcgetattr(STDIN_FILENO, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::string screen = "\x1b[?25l\x1b[0;33;44m\x1b[H\x1b[2J";
  for (int row = 1; row <= 25; ++row) {
    screen += "\x1b[" + std::to_string(row) + "H";
    for (int column = 0; column < 80; ++column) screen += column % 10 < 8 ? "\xe2\x96\x88" : " ";
  }
  screen += bce ? "\r\n" : "\n";
  if (write(STDOUT_FILENO, screen.data(), screen.size()) < 0) return 1;
  pause();
  return 0;
}
