/*
 * Polls one switch and answers each pass with a lamp, a sound cue and speech, remembering the last
 * state to notice a change.
 */
#include "programs/switchfind/switchfind.h"

#include "platform/console.h"
#include "sounds/sounds.h"
#include "speech/speech.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

int SwitchfindMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();
  SoundsStartup();
  Speech speech(p);

  bool switch_was_on = false;
  p.console.ClearScreen();
  BeepCue(p);
  p.console.Write("Find the Dang Switch and turn it ON!!!");
  p.console.EndLine();
  for (;;) {
    tolvane.ReadInputs();
    if (tolvane.InputBit(7)) {
      tolvane.SetBit(7);
      // The flag starts false, so a switch already on at the first pass chirps too.
      if (!switch_was_on) ChirpCue(p);
      speech.SpeakAtPitch2("Well. That was real cool.");
      switch_was_on = true;
    } else {
      tolvane.ResetBit(7);
      // The cue holds the loop for 200 + 300 ms before the speech begins.
      SadCue(p);
      speech.SpeakAtPitch2("All right. All right. Turn the doggone switch on. OK?");
      switch_was_on = false;
    }
    if (p.keyboard.KeyWaiting()) break;
  }
  return 0;
}
