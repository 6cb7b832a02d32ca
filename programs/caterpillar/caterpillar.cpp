#include "programs/caterpillar/caterpillar.h"

#include "platform/console.h"
#include "programs/common/pattern_demo.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

int CaterpillarMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  platform::Console& c = p.console;
  tolvane.ClearOutputs();
  bool quit = false;
  c.WriteLine(" CATERPILLAR DEMO: Blinks Outputs: Needs Cable, LEDs.");
  c.WriteLine("   <ESC> to Quit ");

  do {
    uint8_t pattern = 224;  // outputs 7, 6 and 5
    for (int step = 1; step <= 8; ++step) {
      tolvane.WriteOutputs(pattern);
      pattern = static_cast<uint8_t>(pattern >> 1);
      p.clock.PauseMs(100);
    }
    p.clock.PauseMs(200);
    if (EscTaken(p.keyboard)) quit = true;
  } while (!quit);

  CloseDemo(p);
  return 0;
}
