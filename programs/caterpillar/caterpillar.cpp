/*
 * Shifts a group of three lit outputs down one bit at a time and starts again at the top until ESC
 * is pressed.
 */
#include "programs/caterpillar/caterpillar.h"

#include "platform/console.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

namespace {

constexpr uint8_t kEsc = 27;

void Line(platform::Console& c, const char* text) {
  c.Write(text);
  c.EndLine();
}

}  // namespace

int CaterpillarMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  platform::Console& c = p.console;
  tolvane.ClearOutputs();
  bool quit = false;
  Line(c, " CATERPILLAR DEMO: Blinks Outputs: Needs Cable, LEDs.");
  Line(c, "   <ESC> to Quit ");

  do {
    uint8_t pattern = 224;  // outputs 7, 6 and 5
    for (int step = 1; step <= 8; ++step) {
      // Written before the shift, so the eight values are 224, 112, 56, 28, 14, 7, 3 and 1. The
      // last one stays on the outputs through the 200 ms pause.
      tolvane.WriteOutputs(pattern);
      pattern = static_cast<uint8_t>(pattern >> 1);
      p.clock.PauseMs(100);
    }
    p.clock.PauseMs(200);
    // One character a cycle; anything but ESC is dropped.
    if (p.keyboard.KeyWaiting() && p.keyboard.NextKey() == kEsc) quit = true;
  } while (!quit);

  Line(c, "************** Done: Exiting   ... Bye !! *************");
  p.clock.PauseMs(1000);
  c.RestoreTextMode();
  return 0;
}
