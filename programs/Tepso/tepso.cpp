/*
 * Lights the outputs one at a time from bit 0 to bit 7, darkens them, and repeats until EscTaken
 * reports ESC.
 */
#include "programs/Tepso/tepso.h"

#include "platform/console.h"
#include "programs/common/pattern_demo.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

[[gnu::hot]] int TepsoMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  platform::Console& c = p.console;
  bool quit = false;
  tolvane.ClearOutputs();
  c.ClearScreen();
  c.WriteLine("1.000 [03/12/97: Tepso   Demo] by the Tolvane kit developers");
  c.WriteLine("USING Parallel Port at Address= " + tolvane.PortText());
  c.WriteLine("");
  c.WriteLine("  Walking 1 DEMO: Blinks Output Bits. Needs Output cable, LEDs. ");
  c.WriteLine("    Hit <ESC> to Quit (Takes a few seconds)  ");

  do {
    uint8_t pattern = 1;
    tolvane.WriteOutputs(pattern);
    c.WriteLine("Starting to walk a BIT up the LEDs");
    p.clock.PauseMs(500);
    for (int step = 1; step <= 7; ++step) {
      // Seven doublings take 1 to 128, so the bit never leaves the byte.
      pattern = static_cast<uint8_t>(pattern * 2);
      tolvane.WriteOutputs(pattern);
      p.clock.PauseMs(500);
    }
    tolvane.ClearOutputs();
    p.clock.PauseMs(1500);
    // Eight steps of 500 ms and 1500 ms dark make 5.5 seconds between looks at the keyboard.
    if (EscTaken(p.keyboard)) quit = true;
  } while (!quit);

  CloseDemo(p);
  return 0;
}
