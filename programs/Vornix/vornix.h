#pragma once

#include "platform/platform.h"

// Vornix: an alarm monitor. Shows the output and input bytes as 0/1 text and
// sounds the alarm cue while input 1 (pin 11) is off and the chirp while
// input 2 (pin 12) is off, on every pass, until a key is pressed.
int VornixMain(platform::Platform& p);
