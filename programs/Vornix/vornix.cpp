/*
 * Polls the port's inputs, sounds a cue for each watched bit that is off, and redraws the screen
 * when the input byte changes. One reading at the top of the pass serves the comparison, the cues
 * and the drawing alike. Any waiting key ends the loop, but only after the pass is complete.
 */
#include "programs/Vornix/vornix.h"

#include "platform/console.h"
#include "sounds/sounds.h"
#include "textconv/bit_text.h"
#include "textconv/hex_util.h"
#include "tolvane/tolvane.h"

namespace {

constexpr uint8_t kAlarmInput = 1 << 1;  // pin 11
constexpr uint8_t kChirpInput = 1 << 2;  // pin 12

// Exactly 22 characters, so that the address keeps its columns.
constexpr char kCredit[] = "Tolvane kit developers";
static_assert(sizeof kCredit - 1 == 22);

// Overwrites every item in place with the same length as before.
void DrawScreen(platform::Console& c, const Tolvane& tolvane) {
  c.MoveCursor(2, 24);
  c.Write("VORNIX  V:1.000 [04/28/97:  ] ");
  c.Write(kCredit);
  c.Write("    Port Address = X");
  c.Write(tolvane.PortText());

  c.MoveCursor(1, 1);
  for (const char* line :
       {"VORNIX looks for input bits from alarms", "", "                BIT NUMBERS",
        "                 76543210", "                 --------"}) {
    c.WriteLine(line);
  }
  c.WriteLine("OUTPUT BITS NOW: " + ByteToBits(tolvane.OutputBits()));
  c.WriteLine("INPUT  BITS NOW: " + ByteToBits(tolvane.InputBits()));
}

}  // namespace

[[gnu::hot]] int VornixMain(platform::Platform& p) {
  HexUtilStartup();
  Tolvane tolvane(p, 0x278);
  tolvane.InitPort();
  BitTextStartup();
  SoundsStartup();

  platform::Console& c = p.console;
  c.WriteLine("VORNIX alarm monitor starting: input 1 sounds the alarm, input 2 the chirp");
  bool quit = false;
  // True at the start, so the first pass draws even if the inputs equal the initial 0.
  bool redraw = true;
  uint16_t previous_inputs = 0;
  tolvane.ClearOutputs();
  c.SetBackground(1);
  c.SetForeground(14);
  c.ClearScreen();

  for (;;) {
    tolvane.ReadInputs();
    // The key stays waiting; the pass runs on to its end.
    if (p.keyboard.KeyWaiting()) quit = true;
    if (tolvane.InputBits() != previous_inputs) redraw = true;
    previous_inputs = tolvane.InputBits();
    // Tested on every pass, not just on a change, so a cue repeats for as long as its bit is off.
    if ((tolvane.InputBits() & kAlarmInput) == 0) AlarmCue(p);
    if ((tolvane.InputBits() & kChirpInput) == 0) ChirpCue(p);
    if (redraw) {
      DrawScreen(c, tolvane);
      // A pass that draws waits 1100 ms in all, others 100 ms besides their cues.
      p.clock.PauseMs(1000);
      redraw = false;
    }
    p.clock.PauseMs(100);
    if (quit) break;
  }
  c.RestoreTextMode();
  return 0;
}
