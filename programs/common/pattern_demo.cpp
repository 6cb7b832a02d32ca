/*
 * Polls for ESC without blocking, as NextKey is called only once a key waits, and closes a demo.
 */
#include "programs/common/pattern_demo.h"

#include "platform/console.h"

bool EscTaken(platform::Keyboard& keyboard) {
  constexpr uint8_t kEsc = 27;
  return keyboard.KeyWaiting() && keyboard.NextKey() == kEsc;
}

void CloseDemo(platform::Platform& p) {
  p.console.WriteLine("************** Done: Exiting   ... Bye !! *************");
  p.clock.PauseMs(1000);
  p.console.RestoreTextMode();
}
