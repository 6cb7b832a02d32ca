#include "programs/Tepso/tepso.h"

#include "platform/console.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

namespace {

constexpr uint8_t kEsc = 27;

void Line(platform::Console& c, const std::string& text) {
  c.Write(text);
  c.EndLine();
}

}  // namespace

int TepsoMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  platform::Console& c = p.console;
  bool quit = false;
  tolvane.ClearOutputs();
  c.ClearScreen();
  Line(c, "1.000 [03/12/97: Tepso   Demo] by the Tolvane kit developers");
  Line(c, "USING Parallel Port at Address= " + tolvane.PortText());
  Line(c, "");
  Line(c, "  Walking 1 DEMO: Blinks Output Bits. Needs Output cable, LEDs. ");
  Line(c, "    Hit <ESC> to Quit (Takes a few seconds)  ");

  do {
    uint8_t pattern = 1;
    tolvane.WriteOutputs(pattern);
    Line(c, "Starting to walk a BIT up the LEDs");
    p.clock.PauseMs(500);
    for (int step = 1; step <= 7; ++step) {
      pattern = static_cast<uint8_t>(pattern * 2);
      tolvane.WriteOutputs(pattern);
      p.clock.PauseMs(500);
    }
    tolvane.ClearOutputs();
    p.clock.PauseMs(1500);
    // One character a cycle; anything but ESC is dropped.
    if (p.keyboard.KeyWaiting() && p.keyboard.NextKey() == kEsc) quit = true;
  } while (!quit);

  Line(c, "************** Done: Exiting   ... Bye !! *************");
  p.clock.PauseMs(1000);
  c.RestoreTextMode();
  return 0;
}
