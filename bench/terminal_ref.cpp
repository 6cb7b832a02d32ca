// The memory reference: a C++ program that links only what the kit's
// terminal needs (the C++ runtime), reads the terminal's terminfo entry for
// what the kit asks of it (bce) as the kit does, from the file itself, puts
// the terminal in raw mode, draws a screen of 80 by 25 coloured cells and
// waits for a signal. Any program that drives a terminal this way holds at
// least this much.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Flag 28 of the compiled entry of `term` in the system's places.
bool EntryHasBce(const std::string& term) {
  if (term.empty() || term.find('/') != std::string::npos) return false;
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    const std::string path = std::string(dir) + "/" + term[0] + "/" + term;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned char head[4096];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n < 12) return false;
    const int names = head[2] | head[3] << 8, bools = head[4] | head[5] << 8;
    return bools > 28 && 12 + names + 28 < n && head[12 + names + 28] == 1;
  }
  return false;
}

}  // namespace

int main() {
  const char* term = std::getenv("TERM");
  const bool bce = EntryHasBce(term ? term : "xterm");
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
