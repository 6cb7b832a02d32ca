/*
 * Polls the port without a pause, copying one input bit to one output bit.
 */
#include "programs/mirror/mirror.h"

#include "platform/console.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

int MirrorMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  p.console.WriteLine("Hello World.");
  for (;;) {
    tolvane.ReadInputs();
    if (tolvane.InputBit(5)) {
      tolvane.SetBit(1);
    } else {
      tolvane.ResetBit(1);
    }
    // Tested after the copy, so one pass runs even if a key already waits.
    if (p.keyboard.KeyWaiting()) break;
  }
  return 0;
}
