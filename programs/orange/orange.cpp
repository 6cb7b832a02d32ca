/*
 * Polls two inputs and sets three outputs from them, speaking while one input is on.
 */
#include "programs/orange/orange.h"

#include "platform/console.h"
#include "speech/speech.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

int OrangeMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();
  Speech speech(p);

  p.console.Write("Hello World.");
  p.console.EndLine();
  for (;;) {
    tolvane.ReadInputs();
    if (tolvane.InputBit(5)) {
      tolvane.ResetBit(1);
      tolvane.SetBit(2);
      // SpeakLine pauses three times for 500 ms, so input 4 and the keyboard wait at least 1.5 s
      // here.
      speech.SpeakLine("The Orange is on.");
    } else {
      tolvane.SetBit(1);
      tolvane.ResetBit(2);
    }
    if (tolvane.InputBit(4)) {
      tolvane.BitOn(0);
    } else {
      tolvane.BitOff(0);
    }
    if (p.keyboard.KeyWaiting()) break;
  }
  return 0;
}
