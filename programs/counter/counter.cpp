/*
 * Shows a running count in binary on three output lines, stepping until a key waits.
 */
#include "programs/counter/counter.h"

#include "platform/console.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

int CounterMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  p.console.Write("3 Bit Counter: Drives Output bits 0,1,2 ");
  p.console.EndLine();
  int16_t count = 0;
  do {
    tolvane.WriteOutputs(static_cast<uint8_t>(count));
    ++count;
    // The wrap follows the write: 7 is shown, becomes 8, and restarts at 0.
    if (count > 7) count = 0;
    p.clock.PauseMs(500);
  } while (!p.keyboard.KeyWaiting());
  return 0;
}
