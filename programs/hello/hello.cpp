/*
 * Sets up the port, prints one greeting line and returns 0 at once.
 */
#include "programs/hello/hello.h"

#include "platform/console.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

int HelloMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();

  p.console.WriteLine("Hello World.");
  return 0;
}
