#pragma once

#include "platform/platform.h"

// switchfind: a lamp on output bit 7 (pin 9) follows a switch on input bit 7
// (pin 17); a chirp when the switch turns on, a sad cue and a nag while it is
// off, a sentence on every pass, until a key is pressed.
int SwitchfindMain(platform::Platform& p);
