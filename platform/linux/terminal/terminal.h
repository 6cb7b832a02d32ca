// The terminal behind the console and the keyboard: line-form text and
// full-screen frames out, keys in, and the terminal's modes put back on
// every way out.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/linux/keyboard/input_watch.h"
#include "platform/platform.h"

namespace platform::linux_os {

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual ConsoleSink& sink() = 0;
  virtual InputWatch& keyboard() = 0;
  // The console brought up to date before every wait for a key.
  virtual void SetConsole(Console& console) = 0;
  // Asks the terminal for mouse reports; each click on a cell (1-based
  // column and row of the 80 by 25 screen) goes to `on_click` and never
  // reaches the keyboard. For pinboard's live board.
  virtual void EnableMouse(std::function<void(int column, int row)> on_click) = 0;
};

// The terminal on stdin and stdout; signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGTSTP, SIGCONT, SIGWINCH) are handled from here on.
std::unique_ptr<Terminal> MakeTerminal(int in_fd, int out_fd);

}  // namespace platform::linux_os
