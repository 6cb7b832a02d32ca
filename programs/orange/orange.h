#pragma once

#include "platform/platform.h"

// orange: output bit 2 (pin 4) lit instead of output bit 1 (pin 3) while input
// bit 5 (pin 15) is on, saying so on every such pass; output bit 0 (pin 2)
// follows input bit 4 (pin 13); until a key is pressed.
int OrangeMain(platform::Platform& p);
