// A small full-screen program for the end-to-end tests of the terminal: a
// coloured screen, then every key it is given shown on row 22 as its PC codes,
// until ESC. "restore" as a parameter ends with RestoreTextMode; "lines"
// stays in line form and shows the keys as lines; "crash" crashes once the
// screen is shown.
#include <sys/mman.h>

#include <string>

#include "platform/console.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/terminal/terminal.h"

namespace {

bool HasArg(platform::Platform& p, const std::string& word) {
  for (int i = 1; i <= p.system.ArgCount(); ++i) {
    if (p.system.ArgText(i) == word) return true;
  }
  return false;
}

void Show(platform::Console& c, int row, const std::string& text) {
  c.MoveCursor(1, row);
  c.Write(text + std::string(40 - text.size(), ' '));
}

int DemoMain(platform::Platform& p) {
  platform::Console& c = p.console;
  c.Write("terminal demo");
  c.EndLine();
  const bool lines = HasArg(p, "lines");
  if (!lines) {
    c.SetBackground(1);
    c.SetForeground(14);
    c.ClearScreen();
    c.Write("Terminal demo: keys show on row 22, ESC ends");
    for (int colour = 0; colour < 16; ++colour) {
      c.MoveCursor(1 + colour * 5, 3);
      c.SetForeground(colour);
      c.Write("\xdb\xdb\xdb\xdb");
    }
    c.SetForeground(14);
    Show(c, 22, "Ready");
  }
  if (HasArg(p, "crash")) {
    p.clock.PauseMs(1);  // the screen is shown
    // A store to a page that is only readable: a fault no sanitizer sees first.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
  }
  for (;;) {
    p.keyboard.WaitForKey();
    std::string text = "Key ";
    text += std::to_string(p.keyboard.NextKey());
    const bool escape = text == "Key 27";
    if (text == "Key 0") {
      text += ',';
      text += std::to_string(p.keyboard.NextKey());
    }
    if (lines) {
      c.Write(text);
      c.EndLine();
    } else {
      Show(c, 22, text);
    }
    if (escape) break;
  }
  if (HasArg(p, "restore")) c.RestoreTextMode();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return platform::RunLinux(
      argc, argv, {.name = "terminal_demo", .summary = "the terminal's test driver"}, DemoMain);
}
